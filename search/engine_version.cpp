// The Tcl library's own version: asked at run time, so that it names the library loaded, not
// the headers built against.
#include "search/engine_version.h"

#include "runtime/text.h"
#include "search/tcl_library.h"

namespace Vell {

nbuffer RegexEngineVersion() {
    int major = 0, minor = 0, patch = 0, type = 0;
    IMPL::Tcl().getVersion(&major, &minor, &patch, &type);
    nbuffer v;
    AppendUInt(v, uint32_t(major));
    v.push_back('.');
    AppendUInt(v, uint32_t(minor));
    v.push_back(type == TCL_ALPHA_RELEASE ? 'a' : type == TCL_BETA_RELEASE ? 'b' : '.');
    AppendUInt(v, uint32_t(patch));
    return v;
}

} // namespace Vell
