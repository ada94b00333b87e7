# The warnings every C++ target of the tree is built with. GCC 12 reports
# -Wrestrict for "literal" + std::string&& once inlined (its bug 105329, fixed
# in 13); the warning is left on for every other compiler.
add_compile_options(-Wall -Wextra
  "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>")
