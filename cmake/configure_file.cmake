# cmake -DIN=source -DOUT=result -DKESTREL_VERSION=x.y -P configure_file.cmake
# Fills @KESTREL_VERSION@ into a file at build time.
configure_file(${IN} ${OUT} @ONLY)
