// ConverterLibraryVersion: the loaded ICU names itself as the headers it was built with do.
#include "textconv/library_version.h"

#include <gtest/gtest.h>
#include <unicode/uversion.h>

#include <string>

using namespace Vell;

TEST(LibraryVersion, IcuReportsTheVersionOfItsHeaders) {
    const nbuffer v = ConverterLibraryVersion();
    EXPECT_EQ(std::string(v.c_str(), v.size()), U_ICU_VERSION);
}
