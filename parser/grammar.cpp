// Grammar lookups for traces and tools; the tables themselves are generated at build time
// from parser/grammar.rules.
#include "internal/parser.h"

OV_SOURCE_FILE("parser\\grammar");

const char *OvGrammar_LabelText(OvLabel *label)
{
    static char buf[100];
    if (label->type == ENDMARKER)
        return "EMPTY";
    if (ISNONTERMINAL(label->type)) {
        if (label->str != nullptr)
            return label->str;
        OvOS_snprintf(buf, sizeof buf, "NT%d", label->type);
        return buf;
    }
    if (label->str == nullptr)
        return _OvParser_TokenNames[label->type];
    OvOS_snprintf(buf, sizeof buf, "%.32s(%.32s)", _OvParser_TokenNames[label->type], label->str);
    return buf;
}
