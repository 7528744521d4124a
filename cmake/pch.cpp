// The source of ravikhub_pch (CMakeLists.txt): the precompiled header is all it builds.
