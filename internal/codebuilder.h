// A small assembler for hand-written code objects, for the unit tests and the benchmarks:
// instructions with labels and source lines in, a code object out. Jumps get their
// EXTENDED_ARG prefixes and line steps their extra pairs through the shared encoders.
//
//     OvCodeBuilder b("f", "f.ov", 3);
//     int done = b.label();
//     b.line(4).op(LOAD_CONST, b.constant(Ov_None)).jump(JUMP_FORWARD, done);
//     b.bind(done).op(RETURN_VALUE);
//     OvCodeObject *co = b.build();
#ifndef OV_INTERNAL_CODEBUILDER_H
#define OV_INTERNAL_CODEBUILDER_H

#include <string>
#include <vector>
#include "internal/bytecode.h"

class OvCodeBuilder {
public:
    OvCodeBuilder(const char *name = "f", const char *filename = "f.ov", int firstlineno = 1)
        : name_(name), filename_(filename), firstlineno_(firstlineno)
    {
    }

    ~OvCodeBuilder()
    {
        for (OvObject *c : consts_)
            Ov_DECREF(c);
    }
    OvCodeBuilder(const OvCodeBuilder &) = delete;
    OvCodeBuilder &operator=(const OvCodeBuilder &) = delete;

    int label()
    {
        labels_.push_back(-1);
        return (int)labels_.size() - 1;
    }
    // The label names the next instruction.
    OvCodeBuilder &bind(int label)
    {
        labels_[(size_t)label] = (int)instrs_.size();
        return *this;
    }
    // The instructions that follow belong to this source line.
    OvCodeBuilder &line(int lineno)
    {
        line_ = lineno;
        return *this;
    }
    OvCodeBuilder &op(int opcode, Ov_ulong arg = 0)
    {
        instrs_.push_back({opcode, arg, -1, line_});
        return *this;
    }
    OvCodeBuilder &jump(int opcode, int label)
    {
        instrs_.push_back({opcode, 0, label, line_});
        return *this;
    }

    // Index of a constant (a new reference is kept); equal objects are not merged.
    int constant(OvObject *value)
    {
        Ov_INCREF(value);
        consts_.push_back(value);
        return (int)consts_.size() - 1;
    }
    int name(const char *n) { return index_of(names_, n); }
    int varname(const char *n) { return index_of(varnames_, n); }
    int cellvar(const char *n) { return index_of(cellvars_, n); }
    int freevar(const char *n) { return index_of(freevars_, n); }

    OvCodeBuilder &argcount(int n)
    {
        argcount_ = n;
        return *this;
    }
    OvCodeBuilder &kwonlyargcount(int n)
    {
        kwonlyargcount_ = n;
        return *this;
    }
    OvCodeBuilder &flags(int f)
    {
        flags_ = f;
        return *this;
    }
    // Without it the stack size is the deepest point of a straight walk through the code.
    OvCodeBuilder &stacksize(int n)
    {
        stacksize_ = n;
        return *this;
    }

    // Byte offset of each instruction once laid out (one more entry: the end).
    const std::vector<Ov_ssize_t> &offsets()
    {
        layout();
        return offsets_;
    }

    std::string code()
    {
        layout();
        std::string out;
        unsigned char buf[6];
        for (size_t i = 0; i < instrs_.size(); i++) {
            int n = _OvInstr_Write(buf, instrs_[i].opcode, arg_of(i));
            out.append((const char *)buf, (size_t)n);
        }
        return out;
    }

    // A pair wherever the line moves, at the first instruction of the new line.
    std::string lnotab()
    {
        layout();
        std::string out;
        Ov_ssize_t last_addr = 0;
        int last_line = firstlineno_;
        for (size_t i = 0; i < instrs_.size(); i++) {
            int ln = instrs_[i].lineno;
            if (ln < 0 || ln == last_line)
                continue;
            Ov_ssize_t addr = offsets_[i];
            int d_line = ln - last_line;
            if (d_line < 0)
                continue;  // the table cannot go back; such lines are left out
            unsigned char buf[4096];
            int d_addr = (int)(addr - last_addr);
            if (_OvLnotab_StepSize(d_addr, d_line) > (Ov_ssize_t)sizeof buf)
                continue;
            unsigned char *end = _OvLnotab_WriteStep(buf, d_addr, d_line);
            out.append((const char *)buf, (size_t)(end - buf));
            last_addr = addr;
            last_line = ln;
        }
        return out;
    }

    // New code object, or null with the constructor's exception.
    OvCodeObject *build()
    {
        std::string c = code(), l = lnotab();
        OvObject *code = OvString_FromStringAndSize(c.data(), (Ov_ssize_t)c.size());
        OvObject *lnotab = OvString_FromStringAndSize(l.data(), (Ov_ssize_t)l.size());
        OvObject *consts = OvTuple_New((Ov_ssize_t)consts_.size());
        for (size_t i = 0; consts != nullptr && i < consts_.size(); i++) {
            Ov_INCREF(consts_[i]);
            OvTuple_SET_ITEM(consts, (Ov_ssize_t)i, consts_[i]);
        }
        OvObject *names = tuple_of(names_), *varnames = tuple_of(varnames_);
        OvObject *freevars = tuple_of(freevars_), *cellvars = tuple_of(cellvars_);
        OvObject *filename = OvString_FromString(filename_.c_str());
        OvObject *name = OvString_FromString(name_.c_str());
        OvCodeObject *co = nullptr;
        if (code && lnotab && consts && names && varnames && freevars && cellvars && filename &&
            name) {
            int flags = flags_;
            if (freevars_.empty() && cellvars_.empty())
                flags |= CO_NO_FREE_VARS;
            co = OvCode_New28(argcount_, kwonlyargcount_, (int)varnames_.size(),
                              stacksize_ >= 0 ? stacksize_ : straight_depth(), flags, code,
                              consts, names, varnames, freevars, cellvars, filename, name,
                              firstlineno_, lnotab);
        }
        for (OvObject *o : {code, lnotab, consts, names, varnames, freevars, cellvars, filename,
                            name})
            Ov_XDECREF(o);
        return co;
    }

private:
    struct Instr {
        int opcode;
        Ov_ulong arg;
        int label;  // jump target, or -1
        int lineno;
    };

    static int index_of(std::vector<std::string> &v, const char *n)
    {
        for (size_t i = 0; i < v.size(); i++)
            if (v[i] == n)
                return (int)i;
        v.push_back(n);
        return (int)v.size() - 1;
    }

    static OvObject *tuple_of(const std::vector<std::string> &v)
    {
        OvObject *t = OvTuple_New((Ov_ssize_t)v.size());
        for (size_t i = 0; t != nullptr && i < v.size(); i++) {
            OvObject *s = OvString_FromString(v[i].c_str());
            if (s == nullptr) {
                Ov_DECREF(t);
                return nullptr;
            }
            OvTuple_SET_ITEM(t, (Ov_ssize_t)i, s);
        }
        return t;
    }

    Ov_ssize_t target_of(const Instr &in) const
    {
        int at = labels_[(size_t)in.label];
        return offsets_[(size_t)(at < 0 ? (int)instrs_.size() : at)];
    }

    Ov_ulong arg_of(size_t i) const
    {
        const Instr &in = instrs_[i];
        if (in.label < 0)
            return in.arg;
        return _OvInstr_JumpArg(in.opcode, offsets_[i], sizes_[i], target_of(in));
    }

    // Sizes start at the shortest form and grow until every jump argument fits.
    void layout()
    {
        std::vector<int> &sizes = sizes_;
        sizes.assign(instrs_.size(), 0);
        for (size_t i = 0; i < instrs_.size(); i++)
            sizes[i] = _OvInstr_Size(instrs_[i].opcode, instrs_[i].arg);
        for (;;) {
            offsets_.assign(instrs_.size() + 1, 0);
            for (size_t i = 0; i < instrs_.size(); i++)
                offsets_[i + 1] = offsets_[i] + sizes[i];
            bool grew = false;
            for (size_t i = 0; i < instrs_.size(); i++) {
                if (instrs_[i].label < 0)
                    continue;
                int need = _OvInstr_Size(instrs_[i].opcode, arg_of(i));
                if (need > sizes[i]) {
                    sizes[i] = need;
                    grew = true;
                }
            }
            if (!grew)
                return;
        }
    }

    int straight_depth() const
    {
        int depth = 0, max = 0;
        for (const Instr &in : instrs_) {
            if (in.opcode == NOP || in.opcode == EXTENDED_ARG)
                continue;
            depth += opcode_stack_effect(in.opcode, (int)in.arg);
            if (depth > max)
                max = depth;
        }
        return max;
    }

    std::string name_, filename_;
    int firstlineno_;
    int line_ = -1;
    int argcount_ = 0, kwonlyargcount_ = 0, flags_ = 0, stacksize_ = -1;
    std::vector<Instr> instrs_;
    std::vector<int> labels_;
    std::vector<Ov_ssize_t> offsets_;
    std::vector<int> sizes_;
    std::vector<OvObject *> consts_;
    std::vector<std::string> names_, varnames_, cellvars_, freevars_;
};

#endif
