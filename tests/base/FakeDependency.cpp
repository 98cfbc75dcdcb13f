// Exports a fixed 42, by which a caller can tell it was reached.
extern "C" __attribute__((visibility("default"))) int corvane_dependency_value() {
    return 42;
}
