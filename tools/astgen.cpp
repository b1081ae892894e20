// Generates the syntax-tree node records, their constructors and the node-class table from
// the node catalogue (Orvane/ast.nodes), and the converters between trees and _ast objects.
// Usage: astgen CATALOGUE OUT_HEADER OUT_SOURCE OUT_CONVERTERS
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Field {
    std::string type;
    char quant = 0;  // 0 required-or-plain, '?' optional, '*' sequence
    bool nullable = false;  // a sequence whose elements may be null (TYPE?*)
    std::string name;
};

struct Kind {
    std::string name;
    std::vector<Field> fields;
};

struct Entry {
    enum { Category, Enum, Record } what;
    std::string name;
    bool positions = false;
    std::vector<Kind> kinds;     // Category, Enum (fieldless kinds)
    std::vector<Field> fields;   // Record
};

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool fail(int line, const std::string &msg)
{
    std::fprintf(stderr, "ast.nodes:%d: %s\n", line, msg.c_str());
    return false;
}

bool parse_fields(const std::string &text, int line, std::vector<Field> &out)
{
    std::string rest = trim(text);
    if (rest.empty())
        return true;
    std::stringstream ss(rest);
    std::string item;
    while (std::getline(ss, item, ',')) {
        std::istringstream is(trim(item));
        Field f;
        if (!(is >> f.type >> f.name))
            return fail(line, "bad field '" + item + "'");
        char last = f.type.back();
        if (last == '?' || last == '*') {
            f.quant = last;
            f.type.pop_back();
            if (last == '*' && f.type.back() == '?') {
                f.nullable = true;
                f.type.pop_back();
            }
        }
        out.push_back(f);
    }
    return true;
}

bool parse(const char *path, std::vector<Entry> &entries)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "astgen: cannot open %s\n", path);
        return false;
    }
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        std::string s = trim(raw);
        if (s.empty() || s[0] == '#')
            continue;
        bool indented = raw[0] == ' ' || raw[0] == '\t';
        if (indented) {
            if (entries.empty() || entries.back().what != Entry::Category)
                return fail(line, "kind outside a category");
            size_t colon = s.find(':');
            if (colon == std::string::npos)
                return fail(line, "kind without ':'");
            Kind k;
            k.name = trim(s.substr(0, colon));
            if (!parse_fields(s.substr(colon + 1), line, k.fields))
                return false;
            entries.back().kinds.push_back(k);
            continue;
        }
        std::istringstream is(s);
        std::string word;
        is >> word;
        Entry e;
        if (word == "category") {
            e.what = Entry::Category;
            is >> e.name;
            std::string opt;
            if (is >> opt) {
                if (opt != "positions")
                    return fail(line, "unknown option " + opt);
                e.positions = true;
            }
        } else if (word == "enum" || word == "record") {
            size_t colon = s.find(':');
            if (colon == std::string::npos)
                return fail(line, word + " without ':'");
            e.name = trim(s.substr(word.size(), colon - word.size()));
            std::string rest = s.substr(colon + 1);
            if (word == "enum") {
                e.what = Entry::Enum;
                std::istringstream ks(rest);
                std::string k;
                while (ks >> k)
                    e.kinds.push_back(Kind{k, {}});
            } else {
                e.what = Entry::Record;
                if (!parse_fields(rest, line, e.fields))
                    return false;
            }
        } else {
            return fail(line, "unknown entry " + word);
        }
        entries.push_back(e);
    }
    return true;
}

struct Gen {
    std::vector<Entry> &entries;
    std::set<std::string> nodes;   // categories and records (pointer types)
    std::set<std::string> enums;
    std::set<std::string> nodes_with_kinds;  // categories
    std::ostringstream h, c;

    explicit Gen(std::vector<Entry> &e) : entries(e)
    {
        for (auto &x : entries)
            (x.what == Entry::Enum ? enums : nodes).insert(x.name);
        for (auto &x : entries)
            if (x.what == Entry::Category)
                nodes_with_kinds.insert(x.name);
    }

    bool check()
    {
        static const std::set<std::string> plain = {"identifier", "string", "object", "int",
                                                    "bool"};
        for (auto &x : entries) {
            auto check_fields = [&](const std::vector<Field> &fs) {
                for (auto &f : fs)
                    if (!plain.count(f.type) && !nodes.count(f.type) && !enums.count(f.type)) {
                        std::fprintf(stderr, "astgen: unknown type %s\n", f.type.c_str());
                        return false;
                    }
                return true;
            };
            if (!check_fields(x.fields))
                return false;
            for (auto &k : x.kinds)
                if (!check_fields(k.fields))
                    return false;
        }
        return true;
    }

    std::string ctype(const Field &f) const
    {
        if (f.quant == '*')
            return f.type == "cmpop" ? "OvAstIntSeq *" : "OvAstSeq *";
        if (f.type == "identifier" || f.type == "string" || f.type == "object")
            return "OvObject *";
        if (f.type == "int" || f.type == "bool")
            return "int ";
        if (enums.count(f.type))
            return f.type + "_ty ";
        return f.type + "_ty ";
    }

    // Required: no suffix on a pointer, object or enumeration field.
    bool required(const Field &f) const
    {
        return f.quant == 0 && f.type != "int" && f.type != "bool";
    }

    void struct_fields(const std::vector<Field> &fs, const char *indent)
    {
        for (auto &f : fs)
            h << indent << ctype(f) << f.name << ";\n";
    }

    std::string params(const std::vector<Field> &fs, bool positions)
    {
        std::string p;
        for (auto &f : fs) {
            if (!p.empty())
                p += ", ";
            p += ctype(f) + f.name;
        }
        if (positions)
            p += std::string(p.empty() ? "" : ", ") + "int lineno, int col_offset";
        p += std::string(p.empty() ? "" : ", ") + "OvArena *arena";
        return p;
    }

    void constructor(const std::string &rtype, const std::string &name,
                     const std::vector<Field> &fs, bool positions, const std::string &member,
                     bool tagged)
    {
        std::string sig = rtype + "_ty " + name + "(" + params(fs, positions) + ")";
        h << sig << ";\n";
        c << sig << "\n{\n";
        for (auto &f : fs)
            if (required(f))
                c << "    if (!" << f.name << ")\n        return missing(\"" << f.name
                  << "\", \"" << name << "\");\n";
        c << "    auto p = static_cast<" << rtype << "_ty>(OvArena_Malloc(arena, "
          << "sizeof(struct " << rtype << ")));\n    if (!p)\n        return nullptr;\n";
        if (tagged)
            c << "    p->kind = " << name << "_kind;\n";
        for (auto &f : fs)
            c << "    p->" << member << f.name << " = " << f.name << ";\n";
        if (positions)
            c << "    p->lineno = lineno;\n    p->col_offset = col_offset;\n";
        c << "    return p;\n}\n\n";
    }

    void field_table(const std::string &id, const std::vector<Field> &fs)
    {
        if (fs.empty())
            return;
        c << "const NodeField fields_" << id << "[] = {";
        for (auto &f : fs)
            c << "{\"" << f.name << "\", \"" << f.type << "\", "
              << (f.quant ? "'" + std::string(1, f.quant) + "'" : std::string("0")) << "}, ";
        c << "};\n";
    }

    // ---- converters between trees and _ast objects ----

    // "expr_context" -> "ExprContext": the part of a converter's name.
    static std::string cap(const std::string &s)
    {
        std::string r;
        bool up = true;
        for (char ch : s) {
            if (ch == '_') {
                up = true;
                continue;
            }
            r += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            up = false;
        }
        return r;
    }

    // Tree to object: the expression giving a new reference for a field value.
    std::string to_object(const Field &f, const std::string &v) const
    {
        if (f.quant == '*') {
            if (f.type == "cmpop")
                return "_OvAST_IntSeqToList(" + v + ", _OvAST_CmpopToObject)";
            if (f.type == "identifier")
                return "_OvAST_SeqToList<OvObject *>(" + v + ", _OvAST_RefOrNone)";
            return "_OvAST_SeqToList<" + f.type + "_ty>(" + v + ", _OvAST_" + cap(f.type) +
                   "ToObject)";
        }
        if (f.type == "identifier" || f.type == "string" || f.type == "object")
            return "_OvAST_RefOrNone(" + v + ")";
        if (f.type == "int")
            return "_OvAST_IntToObject(" + v + ")";
        if (f.type == "bool")
            return "_OvAST_BoolToObject(" + v + ")";
        return "_OvAST_" + cap(f.type) + "ToObject(" + v + ")";
    }

    // Object to tree: the converter of one value of the field's type.
    std::string from_object(const std::string &type) const
    {
        if (type == "identifier")
            return "_OvAST_ObjectToIdentifier";
        if (type == "string")
            return "_OvAST_ObjectToString";
        if (type == "object")
            return "_OvAST_ObjectToRef";
        if (type == "int")
            return "_OvAST_ObjectToInt";
        if (type == "bool")
            return "_OvAST_ObjectToBool";
        return "_OvAST_ObjectTo" + cap(type);
    }

    // The statements that read one field of obj into the local of the same name.
    void read_field(std::ostringstream &o, const Field &f, const std::string &owner)
    {
        std::string var = "f_" + f.name;
        o << "    {\n        OvObject *v;\n        int p = _OvAST_GetField(obj, \"" << f.name
          << "\", &v);\n        if (p < 0)\n            return 1;\n        if (!p)\n";
        if (f.quant == '?')
            o << "            v = nullptr;\n";
        else
            o << "            return _OvAST_Missing(\"" << f.name << "\", \"" << owner << "\");\n";
        o << "        int r = 0;\n";
        std::string conv;
        if (f.quant == '*') {
            if (f.type == "cmpop")
                conv = "_OvAST_ListToIntSeq(v, \"" + owner + "\", \"" + f.name + "\", &" + var +
                       ", _OvAST_ObjectToCmpop, arena)";
            else {
                std::string t = f.type == "identifier" ? "OvObject *" : f.type + "_ty";
                // Null elements stand only where the catalogue allows them.
                std::string what = f.nullable      ? "nullptr"
                                   : f.type == "identifier" ? "\"name\""
                                   : nodes_with_kinds.count(f.type) ? "\"" + f.type + "\""
                                                                    : "nullptr";
                conv = "_OvAST_ListToSeq<" + t + ">(v, \"" + owner + "\", \"" + f.name + "\", &" +
                       var + ", " + from_object(f.type) + ", " + what + ", arena)";
            }
        } else if (enums.count(f.type)) {
            conv = from_object(f.type) + "(v, &" + var + ")";
        } else {
            conv = from_object(f.type) + "(v, &" + var + ", arena)";
        }
        if (f.quant == '?')
            o << "        if (v)\n            r = " << conv << ";\n";
        else
            o << "        r = " << conv << ";\n";
        o << "        Ov_XDECREF(v);\n        if (r)\n            return 1;\n    }\n";
    }

    std::string local_type(const Field &f) const
    {
        std::string t = ctype(f);
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        return t;
    }

    void declare_locals(std::ostringstream &o, const std::vector<Field> &fs)
    {
        for (auto &f : fs)
            o << "    " << local_type(f) << (local_type(f).back() == '*' ? "" : " ") << "f_"
              << f.name << "{};\n";
    }

    std::string call_args(const std::vector<Field> &fs, bool positions)
    {
        std::string a;
        for (auto &f : fs)
            a += "f_" + f.name + ", ";
        if (positions)
            a += "lineno, col_offset, ";
        return a + "arena";
    }

    void converters(std::ostringstream &o, std::ostringstream &d)
    {
        o << "// Generated by tools/astgen from Orvane/ast.nodes: do not edit.\n"
             "#include \"internal/core.h\"\n#include \"internal/astobjects.h\"\n\n"
             "using namespace ovast;\n\nnamespace {\n\n"
             "const char to_object_depth[] = \" while converting a syntax tree to objects\";\n"
             "const char to_tree_depth[] = \" while converting objects to a syntax tree\";\n\n"
             "}  // namespace\n\n";
        d << "\n// Converters between trees and _ast objects, one pair per category, record and\n"
             "// enumeration.  Tree to object: a new reference (None for null), or null with an\n"
             "// exception.  Object to tree: 0 with the result stored, 1 with an exception.\n";
        for (auto &x : entries) {
            std::string C = cap(x.name);
            std::string T = x.name + "_ty";
            if (x.what == Entry::Enum) {
                d << "OvObject *_OvAST_" << C << "ToObject(int kind);\n"
                  << "int _OvAST_ObjectTo" << C << "(OvObject *obj, ovast::" << T << " *out);\n";
                o << "OvObject *_OvAST_" << C << "ToObject(int kind)\n{\n"
                  << "    if (kind < 1 || kind > " << x.kinds.size() << ") {\n"
                  << "        OvErr_SetString(OvExc_SystemError, \"unknown " << x.name
                  << " found\");\n        return nullptr;\n    }\n"
                  << "    OvObject *r = _OvAST_Shared[" << x.name << "_row" << " + kind];\n"
                  << "    Ov_INCREF(r);\n    return r;\n}\n\n";
                o << "int _OvAST_ObjectTo" << C << "(OvObject *obj, " << T << " *out)\n{\n"
                  << "    for (int k = 1; k <= " << x.kinds.size() << "; k++) {\n"
                  << "        int is = OvObject_IsInstance(obj, _OvAST_Class[" << x.name << "_row"
                  << " + k]);\n        if (is < 0)\n            return 1;\n"
                  << "        if (is) {\n            *out = static_cast<" << T
                  << ">(k);\n            return 0;\n        }\n    }\n"
                  << "    return _OvAST_NoKind(obj, \"" << x.name << "\");\n}\n\n";
                continue;
            }
            d << "OvObject *_OvAST_" << C << "ToObject(ovast::" << T << " node);\n"
              << "int _OvAST_ObjectTo" << C << "(OvObject *obj, ovast::" << T
              << " *out, OvArena *arena);\n";
            // Tree to object.
            o << "namespace {\n\nOvObject *" << x.name << "_to_object(" << T << " node)\n{\n";
            if (x.what == Entry::Record) {
                o << "    OvObject *result = _OvAST_NewNode(" << x.name << "_row" << ");\n"
                  << "    if (!result)\n        return nullptr;\n";
                for (auto &f : x.fields)
                    o << "    if (_OvAST_SetField(result, \"" << f.name << "\", "
                      << to_object(f, "node->" + f.name) << "))\n        goto failed;\n";
            } else {
                o << "    OvObject *result;\n    switch (node->kind) {\n";
                for (auto &k : x.kinds) {
                    o << "    case " << k.name << "_kind:\n        result = _OvAST_NewNode("
                      << k.name << "_row" << ");\n        if (!result)\n            return nullptr;\n";
                    for (auto &f : k.fields)
                        o << "        if (_OvAST_SetField(result, \"" << f.name << "\", "
                          << to_object(f, "node->v." + k.name + "." + f.name)
                          << "))\n            goto failed;\n";
                    o << "        break;\n";
                }
                o << "    default:\n        OvErr_SetString(OvExc_SystemError, \"unknown "
                  << x.name << " found\");\n        return nullptr;\n    }\n";
                if (x.positions)
                    o << "    if (_OvAST_SetField(result, \"lineno\", "
                         "_OvAST_IntToObject(node->lineno)) ||\n"
                         "        _OvAST_SetField(result, \"col_offset\", "
                         "_OvAST_IntToObject(node->col_offset)))\n        goto failed;\n";
            }
            o << "    return result;\nfailed:\n    Ov_DECREF(result);\n    return nullptr;\n}\n\n";
            // Object to tree.
            o << "int object_to_" << x.name << "(OvObject *obj, " << T
              << " *out, OvArena *arena)\n{\n";
            if (x.what == Entry::Record) {
                declare_locals(o, x.fields);
                for (auto &f : x.fields)
                    read_field(o, f, x.name);
                o << "    *out = ovast::" << x.name << "(" << call_args(x.fields, false) << ");\n"
                  << "    return *out == nullptr || !_OvAST_Sound(*out);\n}\n\n";
            } else {
                if (x.positions) {
                    o << "    int lineno = 0, col_offset = 0;\n";
                    for (const char *p : {"lineno", "col_offset"})
                        o << "    {\n        OvObject *v;\n        int p = _OvAST_GetField(obj, \""
                          << p << "\", &v);\n        if (p < 0)\n            return 1;\n        if (!p)\n            return _OvAST_Missing(\"" << p
                          << "\", \"" << x.name << "\");\n"
                          << "        int r = _OvAST_ObjectToInt(v, &" << p
                          << ", arena);\n        Ov_DECREF(v);\n        if (r)\n"
                             "            return 1;\n    }\n";
                }
                o << "    int is;\n";
                for (auto &k : x.kinds) {
                    o << "    is = OvObject_IsInstance(obj, _OvAST_Class[" << k.name << "_row"
                      << "]);\n    if (is < 0)\n        return 1;\n    if (is) {\n";
                    std::ostringstream body;
                    declare_locals(body, k.fields);
                    for (auto &f : k.fields)
                        read_field(body, f, k.name);
                    body << "    *out = ovast::" << k.name << "(" << call_args(k.fields, x.positions)
                         << ");\n    return *out == nullptr || !_OvAST_Sound(*out);\n";
                    // Indent the kind's block one level.
                    std::istringstream lines(body.str());
                    std::string ln;
                    while (std::getline(lines, ln))
                        o << (ln.empty() ? "" : "    ") << ln << "\n";
                    o << "    }\n";
                }
                o << "    return _OvAST_NoKind(obj, \"" << x.name << "\");\n}\n\n";
            }
            o << "}  // namespace\n\n";
            // The public members: the null case and the depth count around the work.
            o << "OvObject *_OvAST_" << C << "ToObject(" << T << " node)\n{\n"
              << "    if (!node)\n        Ov_RETURN_NONE;\n"
              << "    if (Ov_EnterRecursiveCall(to_object_depth))\n        return nullptr;\n"
              << "    OvObject *r = " << x.name << "_to_object(node);\n"
              << "    Ov_LeaveRecursiveCall();\n    return r;\n}\n\n";
            o << "int _OvAST_ObjectTo" << C << "(OvObject *obj, " << T
              << " *out, OvArena *arena)\n{\n";
            if (x.what == Entry::Category)
                o << "    if (obj == Ov_None) {\n        *out = nullptr;\n        return 0;\n    }\n";
            o << "    if (Ov_EnterRecursiveCall(to_tree_depth))\n        return 1;\n"
              << "    int r = object_to_" << x.name << "(obj, out, arena);\n"
              << "    Ov_LeaveRecursiveCall();\n    return r;\n}\n\n";
        }
    }

    void emit(const char *hname, std::ostringstream &conv)
    {
        h << "// Generated by tools/astgen from Orvane/ast.nodes: do not edit.\n"
             "#ifndef OV_GEN_ASTNODES_H\n#define OV_GEN_ASTNODES_H\n\n"
             "#include \"internal/astseq.h\"\n\nnamespace ovast {\n\n";
        // Node types are spelt X_ty (a pointer): a record's constructor has the record's name.
        for (auto &x : entries)
            if (x.what != Entry::Enum)
                h << "struct " << x.name << ";\ntypedef struct " << x.name << " *" << x.name
                  << "_ty;\n";
        h << "\n";
        for (auto &x : entries) {
            if (x.what != Entry::Enum)
                continue;
            h << "enum " << x.name << "_ty {";
            int n = 1;
            for (auto &k : x.kinds)
                h << " " << k.name << " = " << n++ << ",";
            h << " };\n";
        }
        h << "\n";
        for (auto &x : entries) {
            if (x.what == Entry::Category) {
                h << "enum " << x.name << "_kind {";
                int n = 1;
                for (auto &k : x.kinds)
                    h << " " << k.name << "_kind = " << n++ << ",";
                h << " };\n\nstruct " << x.name << " {\n    " << x.name << "_kind kind;\n";
                h << "    union {\n";
                for (auto &k : x.kinds) {
                    if (k.fields.empty())
                        continue;
                    h << "        struct {\n";
                    struct_fields(k.fields, "            ");
                    h << "        } " << k.name << ";\n";
                }
                h << "    } v;\n";
                if (x.positions)
                    h << "    int lineno;\n    int col_offset;\n";
                h << "};\n\n";
            } else if (x.what == Entry::Record) {
                h << "struct " << x.name << " {\n";
                struct_fields(x.fields, "    ");
                h << "};\n\n";
            }
        }
        c << "// Generated by tools/astgen from Orvane/ast.nodes: do not edit.\n"
             "#include <cstddef>\n\n#include \"internal/core.h\"\n#include \""
          << hname
          << "\"\n\nnamespace ovast {\n\nnamespace {\n\n"
             "// ValueError \"field F is required for K\"; always null.\n"
             "std::nullptr_t missing(const char *field, "
             "const char *kind)\n{\n    OvErr_Format(OvExc_ValueError, \"field %s is "
             "required for %s\", field, kind);\n    return nullptr;\n}\n\n}  // namespace\n\n";
        h << "// Constructors: fields in order, then the position where the category has one,\n"
             "// then the arena.  Null with ValueError when a required field is missing.\n";
        for (auto &x : entries) {
            if (x.what == Entry::Category)
                for (auto &k : x.kinds)
                    constructor(x.name, k.name, k.fields, x.positions, "v." + k.name + ".", true);
            else if (x.what == Entry::Record)
                constructor(x.name, x.name, x.fields, false, "", false);
        }
        // The class table, in the order the _ast module builds its classes.
        h << "\n// One row per class of the _ast module, in building order.\n"
             "struct NodeField {\n    const char *name;\n    const char *type;\n"
             "    char quant;  // 0, '?' or '*'\n};\n\n"
             "enum NodeRole { CategoryClass, KindClass, EnumClass, EnumKindClass, RecordClass };\n\n"
             "struct NodeClass {\n    const char *name;\n    int base;  // row of the base class, -1 for AST\n"
             "    NodeRole role;\n    int kind;  // kind number, 0 for categories and records\n"
             "    bool positions;  // category carries lineno and col_offset\n"
             "    int nfields;\n    const NodeField *fields;\n};\n\n";
        int rows = 0;
        std::ostringstream table;
        for (auto &x : entries) {
            if (x.what == Entry::Record) {
                field_table(x.name, x.fields);
                table << "    {\"" << x.name << "\", -1, RecordClass, 0, false, "
                      << x.fields.size() << ", " << (x.fields.empty() ? "nullptr" : "fields_" + x.name)
                      << "},\n";
                ++rows;
                continue;
            }
            int base = rows;
            table << "    {\"" << x.name << "\", -1, "
                  << (x.what == Entry::Enum ? "EnumClass" : "CategoryClass") << ", 0, "
                  << (x.positions ? "true" : "false") << ", 0, nullptr},\n";
            ++rows;
            int n = 1;
            for (auto &k : x.kinds) {
                field_table(k.name, k.fields);
                table << "    {\"" << k.name << "\", " << base << ", "
                      << (x.what == Entry::Enum ? "EnumKindClass" : "KindClass") << ", " << n++
                      << ", " << (x.positions ? "true" : "false") << ", " << k.fields.size()
                      << ", " << (k.fields.empty() ? "nullptr" : "fields_" + k.name) << "},\n";
                ++rows;
            }
        }
        h << "constexpr int node_class_count = " << rows << ";\n"
             "extern const NodeClass node_classes[node_class_count];\n\n";
        h << "// Rows of the class table by class name.\n";
        {
            int r = 0;
            for (auto &x : entries) {
                h << "constexpr int " << x.name << "_row = " << r++ << ";\n";
                for (auto &k : x.kinds)
                    h << "constexpr int " << k.name << "_row = " << r++ << ";\n";
            }
        }
        h << "\n}  // namespace ovast\n";
        std::ostringstream decls;
        converters(conv, decls);
        h << decls.str() << "\n#endif\n";
        c << "\nconst NodeClass node_classes[node_class_count] = {\n" << table.str()
          << "};\n\n}  // namespace ovast\n";
    }
};

bool write(const char *path, const std::string &text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: astgen CATALOGUE OUT_HEADER OUT_SOURCE OUT_CONVERTERS\n");
        return 2;
    }
    std::vector<Entry> entries;
    if (!parse(argv[1], entries))
        return 1;
    Gen g(entries);
    if (!g.check())
        return 1;
    std::string hname = argv[2];
    size_t slash = hname.find_last_of('/');
    if (slash != std::string::npos)
        hname = hname.substr(slash + 1);
    std::ostringstream conv;
    g.emit(hname.c_str(), conv);
    if (!write(argv[2], g.h.str()) || !write(argv[3], g.c.str()) || !write(argv[4], conv.str())) {
        std::fprintf(stderr, "astgen: cannot write output\n");
        return 1;
    }
    return 0;
}
