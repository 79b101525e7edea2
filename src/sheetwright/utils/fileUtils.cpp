/*
 * Returns the root folder set by the SHEETWRIGHT_ROOT_DIR build macro.
 */
#include "sheetwright/utils/utils.h"

namespace sheetwright::utils {

std::string RootDir() { return SHEETWRIGHT_ROOT_DIR; }

}  // namespace sheetwright::utils
