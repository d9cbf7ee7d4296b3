"""casgrid's test suite: the test modules, their tools (tests.support) and
the fuzzer (tests.fuzz), imported from the project's root."""
