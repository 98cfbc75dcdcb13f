// Adds one to the dependency's value, so 43 proves both were linked.
extern "C" int corvane_dependency_value();
extern "C" __attribute__((visibility("default"))) int corvane_value_through_dependency() {
    return corvane_dependency_value() + 1;
}
