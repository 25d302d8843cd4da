# Writes the package's copyright file (Debian's machine-readable format): the program's own
# licence from LICENSE, and the bundled engine's section from the engine package itself (its
# version, upstream, licences and copyright line), so that the file always names what ships.
#   cmake -DLICENSE_FILE=... -DENGINE_DIR=... -DENGINE_FILES=<prefix-relative folder>
#         -DCONTACT=... -DSOURCE=... -DOUT=... -P copyright.cmake

# The "Copyright (c) <holders>" line of a licence file, without its "Copyright (c) ".
function(copyright_holders file out)
    file(STRINGS ${file} lines REGEX "^Copyright \\(c\\) ")
    if(NOT lines)
        message(FATAL_ERROR "No \"Copyright (c)\" line in ${file}")
    endif()
    list(GET lines 0 line)
    string(REGEX REPLACE "^Copyright \\(c\\) " "" line "${line}")
    set(${out} "${line}" PARENT_SCOPE)
endfunction()

file(READ ${ENGINE_DIR}/package.json package)
string(JSON engine_name GET "${package}" name)
string(JSON engine_version GET "${package}" version)
string(JSON engine_homepage GET "${package}" homepage)
string(JSON engine_repository GET "${package}" repository url)
string(JSON engine_license GET "${package}" license)
string(REGEX REPLACE "^git\\+" "" engine_repository "${engine_repository}")
string(REGEX REPLACE "\\.git$" "" engine_repository "${engine_repository}")
# npm's SPDX expression "(MIT OR Apache-2.0)" in the copyright format's spelling.
string(REGEX REPLACE "^\\((.*)\\)$" "\\1" engine_license "${engine_license}")
string(REPLACE " OR " " or " engine_license "${engine_license}")
if(NOT engine_license STREQUAL "MIT or Apache-2.0")
    message(FATAL_ERROR "The engine's licence is now \"${engine_license}\": "
                        "say it in packaging/copyright.cmake")
endif()
foreach(name LICENSE_MIT LICENSE_APACHE)
    if(NOT EXISTS ${ENGINE_DIR}/${name})
        message(FATAL_ERROR "The engine package lacks its ${name}")
    endif()
endforeach()
copyright_holders(${ENGINE_DIR}/LICENSE_MIT engine_holders)
copyright_holders(${LICENSE_FILE} program_holders)

# The MIT terms, from the program's LICENSE below its copyright line, as a paragraph's body:
# each line indented by a space, an empty line as " .".
file(STRINGS ${LICENSE_FILE} license_lines)
set(mit_body "")
set(in_terms FALSE)
foreach(line IN LISTS license_lines)
    if(in_terms)
        if(line STREQUAL "")
            string(APPEND mit_body " .\n")
        else()
            string(APPEND mit_body " ${line}\n")
        endif()
    elseif(line MATCHES "^Copyright \\(c\\) ")
        set(in_terms TRUE)
    endif()
endforeach()
# No leading " ." left by the empty line under the copyright line.
string(REGEX REPLACE "^ \\.\n" "" mit_body "${mit_body}")

file(WRITE ${OUT} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: skerrow-downloader
Upstream-Contact: ${CONTACT}
Source: ${SOURCE}
Comment: Files are named by their paths under the install prefix (/usr).

Files: *
Copyright: ${program_holders}
License: MIT

Files: ${ENGINE_FILES}/ruffle.js
 ${ENGINE_FILES}/core.ruffle.*.js
 ${ENGINE_FILES}/*.wasm
 ${ENGINE_FILES}/LICENSE_MIT
 ${ENGINE_FILES}/LICENSE_APACHE
Copyright: ${engine_holders}
License: ${engine_license}
Comment: The Ruffle Flash engine, version ${engine_version}, as published in the npm
 package ${engine_name}: ${engine_homepage}, source at
 ${engine_repository}. Its licence files lie beside it.

License: MIT
${mit_body}
License: Apache-2.0
 Licensed under the Apache License, Version 2.0 (the \"License\"); you may not
 use this file except in compliance with the License. You may obtain a copy of
 the License at
 .
 http://www.apache.org/licenses/LICENSE-2.0
 .
 Unless required by applicable law or agreed to in writing, software
 distributed under the License is distributed on an \"AS IS\" BASIS, WITHOUT
 WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied. See the
 License for the specific language governing permissions and limitations under
 the License.
 .
 On Debian systems, the complete text of the Apache License, Version 2.0 can be
 found in \"/usr/share/common-licenses/Apache-2.0\".
")
