// Reading one line of a source file the way error reports quote it.
#ifndef OV_INTERNAL_LINEREAD_H
#define OV_INTERNAL_LINEREAD_H

#include <cstdio>
#include <cstring>

// Reads at most max bytes of one line: CR and CR LF end it and become "\n". *ended is set
// when the line (or the file) ended within the piece. The number of bytes stored.
inline size_t _Ov_ReadLinePiece(FILE *fp, char *buf, size_t max, bool *ended)
{
    size_t n = 0;
    *ended = false;
    while (n < max) {
        int c = getc(fp);
        if (c == EOF) {
            *ended = true;
            break;
        }
        if (c == '\r') {
            int d = getc(fp);
            if (d != '\n' && d != EOF)
                ungetc(d, fp);
            c = '\n';
        }
        buf[n++] = (char)c;
        if (c == '\n') {
            *ended = true;
            break;
        }
    }
    return n;
}

// Reads lines 1 to lineno into buf (size bytes, NUL-terminated), in pieces of at most
// size - 1 bytes; a line longer than a piece keeps its last piece, and a line past the end
// of the file is empty.
inline void _Ov_ReadSourceLine(FILE *fp, int lineno, char *buf, size_t size)
{
    char piece[2000];
    size_t max = size - 1 < sizeof piece ? size - 1 : sizeof piece;
    buf[0] = '\0';
    for (int line = 1; line <= lineno; line++) {
        bool ended;
        size_t n = _Ov_ReadLinePiece(fp, buf, max, &ended);
        buf[n] = '\0';
        while (!ended) {
            size_t m = _Ov_ReadLinePiece(fp, piece, max, &ended);
            if (m > 0) {
                memcpy(buf, piece, m);
                buf[m] = '\0';
            }
        }
    }
}

#endif
