# Deployment settings: compiled defaults, each overridable at run time by an environment
# variable of the same name (see docs/settings.md). Add a setting here and nowhere else.
set(LUMORA_DEPLOYMENT_SETTINGS
  "LUMORA_REACHABILITY_HOST|127.0.0.1|host whose reachability tells whether the network is up"
  "LUMORA_PRODUCT_SITE|http://127.0.0.1:8042/site|product web site (about, support and contact pages)"
  "LUMORA_MAKER_SITE|http://127.0.0.1:8042/site|maker's web site"
  "LUMORA_CRASH_SUBMIT_URL|http://127.0.0.1:8042/crash|address crash reports are sent to (https, or http to 127.0.0.1)"
  "LUMORA_CRASH_SUBMIT_TOKEN||credential sent with a crash report (Authorization: Bearer), none when empty"
  "LUMORA_RECORDLOCATOR_NS_SUFFIX|lumora|deployment suffix of the record locator namespace (urn:v1.types.soap.webservices.recordlocator.<suffix>)"
  "LUMORA_PDQ_NS_SUFFIX|lumora|deployment suffix of the demographics namespace (urn:v1.types.soap.webservices.pdq.<suffix>)"
  "LUMORA_DEMO_GATEWAY_HOST|localhost:8042|host marker: a new account whose address (without scheme) begins with it is the demo account"
)

set(_entries "")
foreach(entry ${LUMORA_DEPLOYMENT_SETTINGS})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 key)
  list(GET parts 1 default)
  set(${key} "${default}" CACHE STRING "deployment setting")
  string(APPEND _entries "    {\"${key}\", \"${${key}}\"},\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/DeploymentDefaults.h.in
  ${CMAKE_BINARY_DIR}/generated/DeploymentDefaults.h @ONLY)
