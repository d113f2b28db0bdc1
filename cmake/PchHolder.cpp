// The source of the targets that build the precompiled headers (PrecompiledHeaders.cmake):
// the header is all they compile.
