// Compiling source text in exec mode (nothing is run): from a string, or through the file
// reader, after a head the selector picks: nothing, an encoding declaration (built-in codecs,
// one the registry lacks) or a byte-order mark; the selector also sets future features.
#include <cstdio>

#include "fuzz.h"
#include "internal/ovrun.h"

namespace {

const char *const heads[] = {
    "",
    "# -*- coding: latin-1 -*-\n",
    "# coding=utf-8\n",
    "# coding: ascii\n",
    "#!/bin/interpreter\n# vim: set fileencoding=mbcs :\n",
    "\xef\xbb\xbf",
    "\xef\xbb\xbf# coding: latin-1\n",
    "# coding: no-such-codec\n",
};

const int futures[] = {0, CO_FUTURE_DIVISION, CO_FUTURE_PRINT_FUNCTION,
                       CO_FUTURE_UNICODE_LITERALS};

OvObject *compile_file(const std::string &text, OvCompilerFlags *flags)
{
    // An empty stream is still a stream: one NUL-free byte stands in.
    std::string body = text.empty() ? std::string("\n") : text;
    FILE *fp = fmemopen((void *)body.data(), body.size(), "r");
    if (fp == nullptr)
        return nullptr;
    OvArena *arena = OvArena_New();
    OvObject *co = nullptr;
    if (arena != nullptr) {
        ovast::mod_ty mod = OvParser_ASTFromFile(fp, "<fuzz>", Ov_file_input, nullptr, nullptr,
                                                 flags, nullptr, arena);
        if (mod != nullptr)
            co = (OvObject *)OvAST_Compile(mod, "<fuzz>", flags, arena);
        OvArena_Free(arena);
    }
    fclose(fp);
    return co;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    std::string text = heads[(in.selector >> 1) % 8] + in.text();
    OvCompilerFlags flags = {futures[(in.selector >> 4) % 4]};
    if (in.selector & 1)
        fuzz::done(compile_file(text, &flags));
    else
        fuzz::done(Ov_CompileStringFlags(text.c_str(), "<fuzz>", Ov_file_input, &flags));
    return 0;
}
