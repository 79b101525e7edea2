# Writes OUTPUT, a C++ source defining schema::sources() over the files listed in INPUTS.
set(delimiter "ov_schema_text")
set(body "")
foreach(file IN LISTS INPUTS)
  get_filename_component(name ${file} NAME)
  file(READ ${file} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw string delimiter")
  endif()
  string(APPEND body "    {\"../schema/${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated at build time from the schema files; do not edit.
#include \"schema/sources.h\"

namespace schema {

std::span<const Source> sources() {
  static constexpr Source kSources[] = {
${body}  };
  return kSources;
}

}  // namespace schema
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
