// Compiles the test areas' shared precompiled header once.
