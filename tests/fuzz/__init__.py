"""The structure-aware fuzzer (cfffuzz, run as ``python -m tests.fuzz.cfffuzz``
from the project's root) and its regression corpus (corpus.json), which
tests/test_corpus.py replays."""
