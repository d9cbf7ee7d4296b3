// Non-conformal interfaces: "/meshes/1/faces/interface" has one row of
// "nciTopology" per interface zone (its number, first and last interface
// face id, ...) and, in the zone's subgroup, the two parent faces of each
// interface face ("pf0", "pf1").
#include "cff/format/ErrorSites.h"
#include "cff/format/Layout.h"
#include "cff/format/nuxFLUENTCFFReader.h"
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"

#include <stdexcept>

using cff::H5Id;
namespace layout = cff::layout;

// Flags the faces that take part in non-conformal interfaces: each interface face becomes an
// interface child and the two faces it comes from become interface parents. A row of the table
// gives a zone's number and id range, and the subgroup named by that number gives the parents, one
// pair per face of the range. The face records must already have their final size, because their
// count bounds the ids. Flags are set zone by zone, so an exception leaves those of earlier zones
// in place.
void nuxFLUENTCFFReader::GetInterfaceFaceParents()
{
    const cff::sites::Interfaces& sites = cff::sites::kInterfaces;
    const char* op = sites.operation;
    const hid_t file = fileHandles->caseFile;
    const std::string interfaces = layout::kInterfaces;
    if (!cff::ObjectExists(file, layout::kInterfaces)) return;

    H5Id group = cff::OpenGroup(file, interfaces, "Unable to open HDF group (GetInterfaceFaceParents).");
    const char* attributeFail = "Unable to open HDF attribute (GetInterfaceFaceParents).";
    const uint64_t nData = cff::ReadAttribute<uint64_t>(group, layout::kNData, attributeFail, op, sites.nData);
    const uint64_t nZones = cff::ReadAttribute<uint64_t>(group, layout::kNZones, attributeFail, op, sites.nZones);
    // A row is read up to its third value, so fewer columns would run into the next row or past
    // the table. Without zones no row is read and the width does not matter.
    if (nZones > 0 && nData < 3)
        throw std::runtime_error("Attribute nData of " + interfaces + " is " + std::to_string(nData) +
                                 ", fewer than the 3 columns of a zone.");
    // Keeps the product below from wrapping: with nData 4 and nZones 2^62 it would come out as 0,
    // and the loop would index an empty table. The zero test guards the division.
    if (nData != 0 && nZones > UINT64_MAX / nData)
        throw std::runtime_error("Attributes nZones and nData of " + interfaces + " are too large.");
    const auto topology = cff::ReadDataset<uint64_t>(group, layout::kNciTopology, nZones * nData,
                                                     "Unable to open HDF dataset (GetInterfaceFaceParents).", op,
                                                     sites.nciTopology);

    const uint64_t faceTotal = faces.size();
    cff::Coverage coverage("The zones of " + interfaces, "face", faceTotal);
    // Every zone has a subgroup of its own: zones that share one would cost
    // a read each for nothing the file holds.
    cff::DistinctObjects distinct(interfaces, "zone");
    for (uint64_t z = 0; z < nZones; ++z) {
        const uint64_t* row = topology.data() + z * nData;
        // The low 32 bits are taken as a signed number, so a stored 4294967293 names the subgroup
        // "-3".
        const std::string name = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(row[0])));
        const uint64_t lo = static_cast<uint32_t>(row[1]);
        const uint64_t hi = static_cast<uint32_t>(row[2]);
        const std::string where = layout::Member(interfaces, name);
        if (lo <= hi) cff::RequireIdRange("Interface zone " + where, "face", lo, hi, faceTotal);
        coverage.Add(cff::RangeLength(lo, hi));

        H5Id zone = cff::OpenGroup(group, name, "Unable to open HDF group (GetInterfaceFaceParents topology).");
        distinct.Require(zone, ".");
        const char* datasetFail = "Unable to open HDF dataset (GetInterfaceFaceParents topology).";
        const uint64_t m = cff::RangeLength(lo, hi);
        const auto pf0 = cff::ReadDataset<uint64_t>(zone, layout::kPf0, m, datasetFail, op, sites.pf0);
        const auto pf1 = cff::ReadDataset<uint64_t>(zone, layout::kPf1, m, datasetFail, op, sites.pf1);

        for (uint64_t k = 0; k < m; ++k) {
            cff::PollInterrupt(k);
            const uint64_t parents[2] = {static_cast<uint32_t>(pf0[k]), static_cast<uint32_t>(pf1[k])};
            for (uint64_t parent : parents) {
                // Ids count from 1, so this must precede the write: a parent of 0 would wrap the
                // index below.
                if (parent < 1 || parent > faceTotal)
                    throw std::runtime_error("Interface zone " + where + " gives face " +
                                             std::to_string(lo + k) + " the parent face " +
                                             std::to_string(parent) + ", outside 1 to " +
                                             std::to_string(faceTotal) + ".");
                faces[parent - 1].isInterfaceParent = 1;
            }
            // In a zone starting at id 101, k = 0 marks index 100.
            faces[lo + k - 1].isInterfaceChild = 1;
        }
        cff::CheckStatus(zone.close(), op, sites.zoneClose);
    }
    cff::CheckStatus(group.close(), op, sites.groupClose);
}
