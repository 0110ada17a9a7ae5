// ICU's own version: asked at run time, so that it names the library loaded, not the headers
// built against.
#include "textconv/library_version.h"

#include <unicode/uversion.h>

namespace Vell {

nbuffer ConverterLibraryVersion() {
    UVersionInfo info;
    u_getVersion(info);
    char text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(info, text);
    return nbuffer(text);
}

} // namespace Vell
