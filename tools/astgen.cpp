// Generates the syntax-tree node records, their constructors and the node-class table from
// the node catalogue (Orvane/ast.nodes).  Usage: astgen CATALOGUE OUT_HEADER OUT_SOURCE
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
    std::ostringstream h, c;

    explicit Gen(std::vector<Entry> &e) : entries(e)
    {
        for (auto &x : entries)
            (x.what == Entry::Enum ? enums : nodes).insert(x.name);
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

    void emit(const char *hname)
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
             "extern const NodeClass node_classes[node_class_count];\n\n}  // namespace ovast\n\n"
             "#endif\n";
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: astgen CATALOGUE OUT_HEADER OUT_SOURCE\n");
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
    g.emit(hname.c_str());
    if (!write(argv[2], g.h.str()) || !write(argv[3], g.c.str())) {
        std::fprintf(stderr, "astgen: cannot write output\n");
        return 1;
    }
    return 0;
}
