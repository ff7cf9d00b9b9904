# The Debian package (scripts/package.sh): everything that cmake --install
# puts under the prefix, with the shared libraries' packages found by
# dpkg-shlibdeps, so that apt-get install ./vellowin_*.deb pulls them in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellowin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list, play and transcribe recorded phone calls")
set(CPACK_PACKAGE_DESCRIPTION "Vellowin lists a folder of recorded phone calls in a sortable, filterable
table, plays them on a chosen output device, transcribes them with the
whisper.cpp speech-to-text program (each side of a stereo call on its own)
and shows a transcript as a two-sided dialogue. No speech-to-text model
comes with it.")
set(CPACK_PACKAGE_CONTACT "The Vellowin developers <developers@vellowin.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Played through a PulseAudio server (PipeWire's stands in as well).
# The ffmpeg program decodes M4A, AMR and 3GP recordings.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, ffmpeg")
include(CPack)
