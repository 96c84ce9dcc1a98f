# The Debian package vondrel-ftp_VERSION_ARCH.deb, made by CPack from what
# cmake --install puts in place (scripts/package runs it). Its version is the
# project's, the one the version record carries; its library dependencies are
# read from the binaries by dpkg-shlibdeps, not listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vondrel-ftp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vondrel")
set(CPACK_PACKAGE_CONTACT "${VONDREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop FTP client")
set(CPACK_PACKAGE_DESCRIPTION
    "Vondrel FTP Client connects to one FTP server at a time and shows its
directories as a tree and the files of the current directory as a list. It
opens remote files in their desktop applications and uploads them back when
they are saved, downloads and uploads files and whole folders, and speaks
plain FTP or FTP protected with explicit or implicit TLS.

The package also holds vondrel-transfer, which lists, downloads and uploads
from the command line with the same engine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vondrel.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Open finds the desktop's application for a file with xdg-mime; without it
# the program still runs and asks for an application. QtKeychain reaches the
# desktop's keyring through libsecret, which it loads only when it runs:
# without it a remembered password cannot be stored, and the program says so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
