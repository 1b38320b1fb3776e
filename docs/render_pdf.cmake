# Renders the manual page as a PDF into the build tree and replaces the shipped
# PDF only with a file that is a PDF: a missing PDF device of groff never leaves
# an empty docs/Pelorin.pdf.
# cmake -DGROFF=... -DSOURCE=pelorin.1 -DOUTPUT=build/Pelorin.pdf -DSHIPPED=docs/Pelorin.pdf -P render_pdf.cmake
set(hint "groff's PDF device (groff -Tpdf) comes with the Debian package groff; groff-base lacks it")
if(NOT GROFF)
  message(FATAL_ERROR "groff not found: ${hint}")
endif()
execute_process(COMMAND "${GROFF}" -man -Tpdf -P-pa4 "${SOURCE}"
                OUTPUT_FILE "${OUTPUT}" ERROR_VARIABLE errors RESULT_VARIABLE status)
set(start "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" start LIMIT 5 HEX)
endif()
string(STRIP "${errors}" errors)
if(NOT status EQUAL 0 OR NOT start STREQUAL "255044462d")  # "%PDF-"
  message(FATAL_ERROR "groff did not render a PDF (${errors}); ${SHIPPED} is left as it was. ${hint}")
endif()
get_filename_component(folder "${SHIPPED}" DIRECTORY)
file(COPY "${OUTPUT}" DESTINATION "${folder}")
message(STATUS "Rendered ${SHIPPED}")
