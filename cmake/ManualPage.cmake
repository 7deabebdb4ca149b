# cmake -DCMARK=... -DSOURCE=page.md -DPAGE=page.html -DLANG=en -P ManualPage.cmake
# One standalone HTML page: cmark's body in a page with its own style. Raw HTML in the
# source is not passed through (cmark's safe mode).
execute_process(COMMAND ${CMARK} --to html --safe ${SOURCE}
                OUTPUT_VARIABLE body RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmark failed on ${SOURCE}: ${status}")
endif()
string(REGEX MATCH "<h1>[^<]*</h1>" heading "${body}")
string(REGEX REPLACE "</?h1>" "" title "${heading}")
file(WRITE ${PAGE}.part "<!DOCTYPE html>
<html lang=\"${LANG}\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>${title}</title>
<style>
body { font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em; line-height: 1.5; color: #202020; }
h1, h2, h3 { color: #000080; }
code, pre { font-family: monospace; background: #f2f2f6; }
pre { padding: 0.6em; overflow-x: auto; }
table { border-collapse: collapse; }
td, th { border: 1px solid #c0c0c0; padding: 0.2em 0.6em; }
</style>
</head>
<body>
${body}</body>
</html>
")
file(RENAME ${PAGE}.part ${PAGE})
