# SPDX-License-Identifier: Apache-2.0
# find_package(tavo_alac_dec CONFIG): the installed module, its public
# headers and the media-format payload library, as imported targets
#   tavo_alac_dec::headers    the include folder (#include "module/tavo_alac_dec_api.h")
#   tavo_alac_dec::media_fmt  libalac_media_fmt.a: alac_media_fmt_pack/_unpack, with the headers
#   tavo_alac_dec::module     libtavo_alac_dec.so, with the headers; hosts load it at
#                             run time: $<TARGET_FILE:tavo_alac_dec::module> is its path
include("${CMAKE_CURRENT_LIST_DIR}/tavo_alac_dec-targets.cmake")
