// The _ast module: the syntax-tree classes, the flag that makes compile() return a tree, and
// the version of the class set.
#include "internal/core.h"
#include "internal/astobjects.h"
#include "internal/modinit.h"

OV_SOURCE_FILE("Modules\\_astmodule");

extern "C" void init_ast(void)
{
    if (!_OvAST_InitTypes())
        return;
    OvObject *m = Ov_InitModule4_64("_ast", nullptr, nullptr, nullptr, 1013);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    if (OvDict_SetItemString(d, "AST", (OvObject *)&_OvAST_Type) < 0)
        return;
    if (OvModule_AddIntConstant(m, "OvCF_ONLY_AST", OvCF_ONLY_AST) < 0)
        return;
    if (OvModule_AddStringConstant(m, "__version__", "82160") < 0)
        return;
    for (int row = 0; row < ovast::node_class_count; row++)
        if (OvDict_SetItemString(d, ovast::node_classes[row].name, _OvAST_Class[row]) < 0)
            return;
}
