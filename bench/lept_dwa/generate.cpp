// Writes Leptonica's DWA code for the elements of MakeClassSela() with
// Leptonica's own generator (fmorphautogen): fmorphgen.17.c and
// fmorphgenlow.17.c in the current directory, which must hold Leptonica's
// morphtemplate1.txt and morphtemplate2.txt. Run by lept_dwa/regenerate.
#include <leptonica/allheaders.h>

#include "../lept_sels.h"

int main() {
    setLeptDebugOK(1);
    SELA *sela = kvpre::bench::MakeClassSela();
    const l_ok failed = fmorphautogen(sela, kvpre::bench::kDwaIndex, nullptr);
    selaDestroy(&sela);
    return failed ? 1 : 0;
}
