/* Debian's stb_vorbis compiled into the Ogg target, so that the fuzzer follows the decoder's own
   branches and the address sanitizer watches its memory; the programs call the packaged library. */
#include <stb/stb_vorbis.h>
