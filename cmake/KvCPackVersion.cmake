# Read by cpack: the package takes the version the programs were built with.
file(STRINGS "${CPACK_KV_VERSION_FILE}" kv_version LIMIT_COUNT 1)
set(CPACK_PACKAGE_VERSION "${kv_version}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${kv_version}")
