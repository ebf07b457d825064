// A host that loads the shared library at run time finds both functions by
// their undecorated names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kvpre32.h"

namespace {

TEST(SharedLibrary, ExportsBothFunctionsByName) {
    // RTLD_NOW resolves all functions at load, so an unresolved one fails the first assertion and
    // not a later call.
    void *library = dlopen(KVPRE32_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using ImageTypeFunction = int32_t (*)(PageImage *);
    using PreProcessFunction = int32_t (*)(PageImage *, int32_t);
    auto imageType = reinterpret_cast<ImageTypeFunction>(dlsym(library, "ImageType"));
    auto preProcess = reinterpret_cast<PreProcessFunction>(dlsym(library, "PreProcess"));
    ASSERT_NE(imageType, nullptr);
    ASSERT_NE(preProcess, nullptr);
    // This is the mangled kvpre::ClassifyPage(const PageImage &), which must stay out of the
    // exported symbols.
    EXPECT_EQ(dlsym(library, "_ZN5kvpre12ClassifyPageERK9PageImage"), nullptr);

    PageImage page{};
    page.skipAnalysis = 1;
    EXPECT_EQ(imageType(&page), StrokeNormal);
    EXPECT_EQ(preProcess(&page, StrokeThick), 1);
    // A null page is still classed as normal, but PreProcess answers 0 where the page above got 1.
    EXPECT_EQ(imageType(nullptr), StrokeNormal);
    EXPECT_EQ(preProcess(nullptr, StrokeThick), 0);
    dlclose(library);
}

}  // namespace
