// Record-level rules that no file can reach: the zone list and the averaging
// of child data work on the reader's records alone, and the 32-bit limits of
// the stream need more values than a small file can give. And the causes the
// HDF5 layer gives its fixed texts, which the module hands to Python.
#include "cff/hdf5/Handles.h"
#include "cff/hdf5/Limits.h"
#include "cff/hdf5/Reads.h"
#include "cff/runtime/Interrupt.h"
#include "cff/runtime/Threads.h"
#include "cff/format/nuxFLUENTCFFReader.h"

#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

static int failures = 0;

#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

static void ZonesInFirstSeenOrder()
{
    nuxFLUENTCFFReader reader;
    CHECK(reader.fileHandles->caseFile == -1 && reader.fileHandles->dataFile == -1);
    reader.CollectCellZones();
    CHECK(reader.cellZoneIds.empty());
    for (int zone : {7, 3, 7, 5, 3}) {
        reader.cells.emplace_back();
        reader.cells.back().zoneId = zone;
    }
    reader.CollectCellZones();
    CHECK((reader.cellZoneIds == std::vector<int32_t>{7, 3, 5}));
    reader.CollectCellZones();  // nothing is added twice
    CHECK((reader.cellZoneIds == std::vector<int32_t>{7, 3, 5}));
}

static void ParentsAverageTheirLeafChildren()
{
    nuxFLUENTCFFReader reader;
    reader.cells.resize(5);
    reader.cells[0].isParent = 1;
    reader.childCellIds.Reset(5);
    int32_t* kids = reader.childCellIds.Append(0, 3);
    kids[0] = 1, kids[1] = 2, kids[2] = 3;
    reader.cells[3].isParent = 1;  // a child that is a parent itself does not count
    reader.cells[4].isParent = 1;  // a parent without leaf children has no value
    CellDataArray array;
    array.componentCount = 2;
    array.values = {-7, -7, 1, 10, 3, 30, 100, 1000, -7, -7};
    reader.cellDataArrays.push_back(array);
    reader.AverageChildData();
    const auto& v = reader.cellDataArrays[0].values;
    CHECK(v.size() == 10);                  // each mean at its parent, nothing appended
    CHECK(v[0] == 2.0 && v[1] == 20.0);     // cell 0: its leaf children 1 and 2
    CHECK(v[2] == 1 && v[3] == 10 && v[4] == 3 && v[5] == 30);  // leaves keep their values
    CHECK(std::isnan(v[6]) && std::isnan(v[7]));  // cell 3: no children
    CHECK(std::isnan(v[8]) && std::isnan(v[9]));  // cell 4: no children
}

// The connectivity stream is 32-bit. No small file reaches 2^31 values, but
// a few records do: one face of 32767 nodes listed many times by polyhedral
// cells. The stream must be refused before any cell is built (building them
// would take gigabytes), not wrap.
static bool ThrowsWith(void (*run)(nuxFLUENTCFFReader&), nuxFLUENTCFFReader& reader, const char* text)
{
    try {
        run(reader);
    } catch (const std::runtime_error& e) {
        return std::string(e.what()) == text;
    }
    return false;
}

// Gives every cell of the reader `n` copies of face 0 as its faces.
static void ListFaceZero(nuxFLUENTCFFReader& reader, size_t n)
{
    reader.faceIds.Reset(reader.cells.size());
    for (size_t c = 0; c < reader.cells.size(); ++c) {
        int32_t* list = reader.faceIds.Append(c, n);
        for (size_t k = 0; k < n; ++k) list[k] = 0;
    }
}

static void StreamPastThirtyTwoBitsIsRefused()
{
    const char* stream =
        "The connectivity stream of the mesh would pass 2147483647 values, more than a 32-bit stream can hold.";
    nuxFLUENTCFFReader reader;
    reader.faces.resize(1);
    reader.faceNodePool.assign(32767, 0);
    reader.faces[0].nodeCount = 32767;
    // Three cells of 30000 faces: 983,070,002 values each, 2,949,210,006 in all.
    reader.cells.resize(3);
    for (Cell& cell : reader.cells) cell.elementType = 7;
    ListFaceZero(reader, 30000);
    CHECK(ThrowsWith([](nuxFLUENTCFFReader& r) { r.BuildCellNodes(); }, reader, stream));
    CHECK(reader.cellStream.empty());

    // One cell whose faces hold 65540 * 32767 = 2,147,549,180 nodes.
    reader.cells.resize(1);
    ListFaceZero(reader, 65540);
    CHECK(ThrowsWith([](nuxFLUENTCFFReader& r) { r.BuildCellNodes(); }, reader, stream));

    // With fewer faces the same cells are built.
    reader.cells.resize(3);
    for (Cell& cell : reader.cells) cell.elementType = 7;
    ListFaceZero(reader, 2);
    reader.keepFaceRecords = true;  // CellNodes needs where the entries start
    reader.BuildCellNodes();
    for (size_t c = 0; c < 3; ++c) {
        const IdSpan entry = reader.CellNodes(c);
        CHECK(entry.size() == 1 + 2 * (1 + 32767) && entry[0] == 2 && entry[1] == 32767);
    }
}

static void FaceIndicesOutsideTheFacesReadAsNoFace()
{
    // Records that only a caller of the assembly can make: face indices that
    // name no face are kept by the pruning and read as faces without nodes.
    nuxFLUENTCFFReader reader;
    reader.points.resize(9);
    reader.faces.resize(2);
    reader.faceNodePool = {0, 1, 2};
    reader.faces[0].nodeCount = 3;
    reader.faces[1].isChild = 1;
    reader.cells.resize(3);
    reader.cells[0].elementType = 6;
    reader.cells[1].elementType = 7;
    reader.cells[2].elementType = 4;
    const std::vector<std::vector<int32_t>> lists = {{-1, 0, 7, 1}, {5, 0, -3}, {9, 9, 9, 9}};
    reader.faceIds.Reset(3);
    for (size_t c = 0; c < 3; ++c) {
        int32_t* list = reader.faceIds.Append(c, lists[c].size());
        for (size_t k = 0; k < lists[c].size(); ++k) list[k] = lists[c][k];
    }
    reader.PruneCellFaces();
    const IdSpan kept = reader.faceIds[0];
    CHECK((std::vector<int32_t>(kept.begin(), kept.end()) == std::vector<int32_t>{-1, 0, 7}));
    reader.keepFaceRecords = true;  // CellNodes needs where the entries start
    reader.BuildCellNodes();
    CHECK(reader.CellNodes(0).size() == 6);
    const IdSpan poly = reader.CellNodes(1);
    CHECK((std::vector<int32_t>(poly.begin(), poly.end()) == std::vector<int32_t>{1, 3, 0, 1, 2}));
    const IdSpan hex = reader.CellNodes(2);
    CHECK((std::vector<int32_t>(hex.begin(), hex.end()) == std::vector<int32_t>(8, 0)));
}

// A source that asks to stop on its n-th question, counting them.
struct StopOnQuestion : cff::InterruptSource {
    explicit StopOnQuestion(int n) : stopAt(n) {}
    bool StopRequested() override { return ++asked >= stopAt; }
    int stopAt;
    int asked = 0;
};

static bool Interrupts(const std::function<void()>& work)
{
    try {
        work();
    } catch (const cff::Interrupted&) {
        return true;
    }
    return false;
}

static void LongLoopsAskTheSourceOfTheirThreadOnly()
{
    // Once every 65,536 records, or at once without a record.
    StopOnQuestion source(1000000);
    {
        const cff::InterruptScope scope(&source);
        for (uint64_t i = 1; i < 65536; ++i) cff::PollInterrupt(i);
        CHECK(source.asked == 0);
        cff::PollInterrupt(65536);
        cff::PollInterrupt();
        CHECK(source.asked == 2);
        std::thread([] { cff::PollInterrupt(); }).join();  // a worker has no source
        CHECK(source.asked == 2);
    }
    cff::PollInterrupt();  // the scope is over
    CHECK(source.asked == 2);

    // The assembly steps stop inside their loops, not only between steps. On
    // one CPU the calling thread runs every part of a step and asks at each.
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    nuxFLUENTCFFReader reader;
    reader.cells.resize(70000);
    reader.faceIds.Reset(reader.cells.size());
    StopOnQuestion second(2);
    const cff::InterruptScope scope(&second);
    CHECK(Interrupts([&] { reader.PruneCellFaces(); }));
    CHECK(second.asked == 2);
    second.asked = 0;
    CHECK(Interrupts([&] { reader.BuildCellNodes(); }));
    CHECK(second.asked == 2);
    sched_setaffinity(0, sizeof all, &all);
}

// A failed open or read keeps its fixed text and names, as its cause, the
// object at fault and what was wrong with it.
static void FailuresNameTheirObjectInTheCause()
{
    char name[] = "/tmp/casgrid-causes-XXXXXX";
    const int fd = mkstemp(name);
    CHECK(fd >= 0);
    close(fd);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    cff::H5Id file(H5Fcreate(name, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    cff::H5Id group(H5Gcreate2(file, "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    H5Lcreate_external("other.h5", "/x", group, "outside", H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t two = 2;
    cff::H5Id space(H5Screate_simple(1, &two, nullptr), H5Sclose);
    cff::H5Id text(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(text, 8);
    cff::H5Id words(H5Dcreate2(group, "words", text, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    const char values[16] = "one\0\0\0\0\0two";
    H5Dwrite(words, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);

    try {
        cff::OpenDataset(file, "/g/outside", "Unable to open HDF dataset (Test).");
        CHECK(false);
    } catch (const cff::Error& e) {
        CHECK(std::string(e.what()) == "Unable to open HDF dataset (Test).");
        CHECK(e.cause() == "an external link in /g leads to other.h5:/x, out of the file; "
                           "the reader follows no link out of the file");
    }
    try {
        int16_t out[2];
        cff::ReadChecked(words, out, 2, "Test", 7);
        CHECK(false);
    } catch (const cff::Error& e) {
        CHECK(std::string(e.what()) == "HDF5 error in nuxFLUENTCFFReader: Test at 7");
        CHECK(e.cause().rfind("Dataset /g/words could not be read: ", 0) == 0);
    }
    words.reset();
    group.reset();
    file.reset();
    std::remove(name);
}

// The builders are called through the object, one per cell of its shape;
// called again from outside, with the entries' starts kept, a builder
// writes the same corners.
struct CountingReader : nuxFLUENTCFFReader {
    int tetrahedra = 0;
    void BuildTetraNodes(int32_t c) override
    {
        ++tetrahedra;
        nuxFLUENTCFFReader::BuildTetraNodes(c);
    }
};

static void BuildersAreCalledThroughTheObject()
{
    CountingReader reader;
    reader.points.resize(12);
    const std::vector<std::vector<int32_t>> triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    reader.faces.resize(4);
    reader.faceIds.Reset(1);
    int32_t* list = reader.faceIds.Append(0, 4);
    for (size_t f = 0; f < 4; ++f) {
        reader.faces[f].nodeStart = reader.faceNodePool.size();
        reader.faces[f].nodeCount = 3;
        reader.faces[f].c0 = 0;
        reader.faces[f].c1 = -1;
        for (int32_t node : triangles[f]) reader.faceNodePool.push_back(node);
        list[f] = static_cast<int32_t>(f);
    }
    reader.cells.resize(1);
    reader.cells[0].elementType = 2;
    reader.keepFaceRecords = true;
    reader.BuildCellNodes();
    CHECK(reader.tetrahedra == 1);
    const IdSpan built = reader.CellNodes(0);
    const std::vector<int32_t> corners(built.begin(), built.end());
    CHECK((corners == std::vector<int32_t>{0, 2, 1, 3}));  // the first face as its c0 cell sees it, then the apex
    std::fill(reader.cellStream.data() + 1, reader.cellStream.data() + 5, 0);
    reader.BuildTetraNodes(0);
    const IdSpan again = reader.CellNodes(0);
    CHECK((std::vector<int32_t>(again.begin(), again.end()) == corners));
}

// The pool: a step inside a part runs on the thread of that part; the
// lowest failing part's exception comes back once every thread has stopped;
// no more threads run than the cap allows, whatever the steps ask.
static void StepsShareOnePoolCappedAndNestedInline()
{
    cff::SetThreadCap(4);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    bool nestedElsewhere = false;
    for (int round = 0; round < 3; ++round)
        cff::ParallelParts(64, [&](size_t) {
            const std::thread::id self = std::this_thread::get_id();
            std::set<std::thread::id> inner;
            std::mutex innerMutex;
            cff::ParallelFor(100000, 10, [&](size_t, size_t) {
                const std::lock_guard<std::mutex> lock(innerMutex);
                inner.insert(std::this_thread::get_id());
            });
            const std::lock_guard<std::mutex> lock(mutex);
            seen.insert(self);
            if (inner != std::set<std::thread::id>{self}) nestedElsewhere = true;
        });
    CHECK(!nestedElsewhere);
    CHECK(seen.size() <= 4);
    CHECK(cff::PoolThreads().started <= 3);

    // Parts 5 and 9 fail: 5's exception, once parts 0 to 4 have all run.
    std::vector<int> ran(40, 0);
    std::string caught;
    try {
        cff::ParallelParts(40, [&](size_t p) {
            if (p == 5 || p == 9) throw std::runtime_error("part " + std::to_string(p));
            ran[p] = 1;
        });
    } catch (const std::runtime_error& e) {
        caught = e.what();
    }
    CHECK(caught == "part 5");
    CHECK(std::count(ran.begin(), ran.begin() + 5, 1) == 5);

    // Two threads reading at once under a cap of 2: no helper joins their
    // steps, every part runs on one of the two (alone, one would have one).
    cff::SetThreadCap(2);
    {
        std::mutex seenMutex;
        std::set<std::thread::id> ran, readers;
        std::atomic<int> ready{0};
        auto read = [&] {
            const cff::ReadingThread busy;
            {
                const std::lock_guard<std::mutex> lock(seenMutex);
                readers.insert(std::this_thread::get_id());
            }
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            for (int round = 0; round < 50; ++round)
                cff::ParallelFor(1 << 16, 64, [&](size_t, size_t) {
                    const std::lock_guard<std::mutex> lock(seenMutex);
                    ran.insert(std::this_thread::get_id());
                });
            ++ready;  // both keep reading until both are done
            while (ready.load() < 4) std::this_thread::yield();
        };
        std::thread a(read), b(read);
        a.join();
        b.join();
        CHECK(ran == readers);
    }

    // A cap of 1: every part on the calling thread, nothing handed aside.
    cff::SetThreadCap(1);
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    cff::ParallelFor(1 << 20, 1, [&](size_t, size_t) { elsewhere = elsewhere || std::this_thread::get_id() != caller; });
    CHECK(!elsewhere);
    CHECK(!cff::RunAside([] {}));
    CHECK(cff::WorkerCount() == 1 && std::string(cff::ThreadCapSource()) == "set_num_threads");
    cff::SetThreadCap(0);
    CHECK(std::string(cff::ThreadCapSource()) != "set_num_threads");
}

// The cap a cgroup's CPU quota gives: the lowest of the cgroup's and its
// ancestors', rounded up; none where the quota is "max" or -1.
static void CgroupQuotasCapTheThreads()
{
    CHECK(cff::detail::QuotaCpus(150000, 100000) == 2);
    CHECK(cff::detail::QuotaCpus(50000, 100000) == 1);
    CHECK(cff::detail::QuotaCpus(-1, 100000) == 0);
    char root[] = "/tmp/casgrid-cgroup-XXXXXX";
    CHECK(mkdtemp(root) != nullptr);
    const std::string r = root;
    auto write = [&](const std::string& dir, const std::string& file, const std::string& text) {
        CHECK(std::system(("mkdir -p '" + r + dir + "'").c_str()) == 0);
        std::ofstream(r + dir + "/" + file) << text;
    };
    // v2: a parent's quota of 2.5 CPUs below a child without one.
    write("/v2", "cpu.max", "max 100000\n");
    write("/v2/a", "cpu.max", "250000 100000\n");
    write("/v2/a/b", "cpu.max", "max 100000\n");
    CHECK(cff::detail::CgroupCpuLimit(r + "/v2", "0::/a/b\n") == 3);
    CHECK(cff::detail::CgroupCpuLimit(r + "/v2", "0::/\n") == 0);
    // v1: the cpu controller's quota, other controllers passed over.
    write("/v1/cpu,cpuacct/job", "cpu.cfs_quota_us", "200000\n");
    write("/v1/cpu,cpuacct/job", "cpu.cfs_period_us", "100000\n");
    write("/v1/cpu,cpuacct", "cpu.cfs_quota_us", "-1\n");
    write("/v1/cpu,cpuacct", "cpu.cfs_period_us", "100000\n");
    CHECK(cff::detail::CgroupCpuLimit(r + "/v1", "12:memory:/job\n4:cpu,cpuacct:/job\n") == 2);
    CHECK(cff::detail::CgroupCpuLimit(r + "/v1", "12:memory:/job\n") == 0);
    CHECK(std::system(("rm -rf '" + r + "'").c_str()) == 0);
}

int main()
{
    ZonesInFirstSeenOrder();
    ParentsAverageTheirLeafChildren();
    StreamPastThirtyTwoBitsIsRefused();
    FaceIndicesOutsideTheFacesReadAsNoFace();
    BuildersAreCalledThroughTheObject();
    LongLoopsAskTheSourceOfTheirThreadOnly();
    FailuresNameTheirObjectInTheCause();
    StepsShareOnePoolCappedAndNestedInline();
    CgroupQuotasCapTheThreads();
    if (failures == 0) std::puts("record tests passed");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
