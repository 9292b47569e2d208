# What `cmake --install` puts where (GNU layout under the prefix) and the Debian package that
# `cpack -G DEB` builds from the same files: the executable, the manual page and the bash and zsh
# completions that tools/docgen renders. Nothing of the emulator, the tests or the benchmarks is
# installed.
include(GNUInstallDirs)

# Installing and packaging take what is built (the vorlis and vorlis-docs targets) instead of first
# building everything, the emulator, the tests and the benchmarks included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vorlis RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/docs/vorlis.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_BINARY_DIR}/docs/vorlis.bash" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME vorlis)
install(FILES "${PROJECT_BINARY_DIR}/docs/_vorlis" DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")

set(VORLIS_PACKAGE_MAINTAINER "vorlis developers <vorlis@example.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME vorlis)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "provision and update a private-S3 + CloudFront static HTTPS site")
set(CPACK_PACKAGE_DESCRIPTION
    "vorlis provisions and updates a static HTTPS site in one AWS account: a private, versioned S3 bucket, a DNS-validated certificate, a CloudFront distribution with its routing function, and the bucket policy between them. It publishes immutable releases, rolls them back, verifies the served bytes over HTTPS and creates a least-privileged IAM user for the site's content work.")
set(CPACK_PACKAGE_CONTACT "${VORLIS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps derives the shared-library packages (libcurl, OpenSSL, yaml-cpp, fmt, pugixml,
# libpsl, the C++ runtime); what the program needs at run time without linking it is named here:
# the CA certificates that every HTTPS request to AWS and Namecheap is verified against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "publicsuffix")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_GENERATOR DEB)
include(CPack)
