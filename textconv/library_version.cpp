// ICU's own version: asked at run time, so that it names the library loaded, not the headers
// built against.
#include "textconv/library_version.h"

#include "textconv/icu_library.h"

namespace Vell {

nbuffer ConverterLibraryVersion() {
    UVersionInfo info;
    IMPL::Icu().getVersion(info);
    char text[U_MAX_VERSION_STRING_LENGTH] = {};
    IMPL::Icu().versionToString(info, text);
    return nbuffer(text);
}

} // namespace Vell
