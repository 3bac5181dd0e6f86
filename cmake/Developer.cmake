include_guard(GLOBAL)
# The developer switch: the web view's developer tools, its console output
# and the test switches that hand the pages a script (ROOST_E2E_SCRIPT,
# ROOST_E2E_PAGE_SCRIPT). Off for every build type unless asked for: the test
# build (make build-test) and a developer's own tree turn it on, and a
# package of any type leaves them out. ROOST_DEVTOOLS_VALUE is the build
# setting's value (config/build_settings.hpp.in).
option(ROOST_DEVELOPER "Developer tools, page console output and the test page-script switches" OFF)
if(ROOST_DEVELOPER)
    set(ROOST_DEVTOOLS_VALUE true)
else()
    set(ROOST_DEVTOOLS_VALUE false)
endif()
