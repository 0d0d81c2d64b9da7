// Nothing of its own: the target that precompiles the third-party headers
// every GoogleTest suite reuses (see tests/CMakeLists.txt).
