// File mappings over the host's mmap: a mapping object holds its own descriptor (a duplicate
// of the file's, or a memory file for anonymous memory) sized to the object's maximum, so a
// view never reaches pages past the file's end as long as no other process truncates it.
#include "platform/ovmmap.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Shares memory between views by way of reference-counted mapping objects. Creation either finds a
// live object by tag or prepares a descriptor of the right size, and views are then cut from that
// descriptor with mmap. The tag table holds plain pointers, so the last close must remove the
// entry along with the object. Views keep no link back to their object, which is why unmapping and
// flushing need the length from the caller.
struct OvPlat_Mapping {
    int fd;
    OvPlat_MapAccess protect;
    Ov_ulonglong size;
    std::string tag;
    int refs;
};

namespace {

constexpr Ov_ulong ERROR_ACCESS_DENIED = 5;
constexpr Ov_ulong ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr Ov_ulong ERROR_INVALID_PARAMETER = 87;
constexpr Ov_ulong ERROR_FILE_INVALID = 1006;
constexpr Ov_ulong ERROR_MAPPED_ALIGNMENT = 1132;

// Named mapping objects of this process; a name goes with the last close of its object.
std::map<std::string, OvPlat_Mapping *> &named()
{
    static std::map<std::string, OvPlat_Mapping *> table;
    return table;
}

}  // namespace

OvPlat_Mapping *OvPlat_CreateFileMapping(int fd, OvPlat_MapAccess protect,
                                         Ov_ulonglong max_size, const char *tag,
                                         Ov_ulong *error)
{
    if (tag != nullptr && *tag != '\0') {
        // A hit ignores fd, protect and max_size: the caller gets the object as first created,
        // with one more reference to close.
        auto it = named().find(tag);
        if (it != named().end()) {
            it->second->refs++;
            return it->second;
        }
    }
    int own;
    if (fd < 0) {
        if (max_size == 0) {
            *error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        own = memfd_create("mapping", MFD_CLOEXEC);
        // A new memory file is empty; ftruncate gives it its length, and its bytes read as zero.
        if (own < 0 || ftruncate(own, (off_t)max_size) != 0) {
            if (own >= 0)
                close(own);
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            *error = ERROR_INVALID_PARAMETER;
            return nullptr;
        }
        Ov_ulonglong file_size = (Ov_ulonglong)st.st_size;
        if (max_size == 0)
            max_size = file_size;
        if (max_size == 0) {
            *error = ERROR_FILE_INVALID;
            return nullptr;
        }
        own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        // Growing through the duplicate changes the caller's file itself. With a 4096-byte file
        // and max_size 10000, a write mapping extends it to 10000, while read and copy mappings
        // fail with 5. A smaller max_size leaves the file's length alone.
        if (max_size > file_size &&
            (protect != OvPlat_MAP_WRITE || ftruncate(own, (off_t)max_size) != 0)) {
            close(own);
            *error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
    }
    OvPlat_Mapping *m = new OvPlat_Mapping{own, protect, max_size, tag ? tag : "", 1};
    if (!m->tag.empty())
        named()[m->tag] = m;
    return m;
}

void OvPlat_CloseMapping(OvPlat_Mapping *mapping)
{
    if (mapping == nullptr || --mapping->refs > 0)
        return;
    // Erasing comes before delete because the key is read from the object.
    if (!mapping->tag.empty())
        named().erase(mapping->tag);
    close(mapping->fd);
    delete mapping;
}

char *OvPlat_MapView(OvPlat_Mapping *mapping, OvPlat_MapAccess access, Ov_ulonglong offset,
                     size_t length, Ov_ulong *error)
{
    if (offset % OvPlat_MMAP_GRANULARITY != 0) {
        *error = ERROR_MAPPED_ALIGNMENT;
        return nullptr;
    }
    // Must precede the subtractions below, which are unsigned and would wrap.
    if (offset > mapping->size) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (length == 0)
        length = (size_t)(mapping->size - offset);
    // With size 100000 and offset 65536, length 0 has become 34464, and 34465 is refused. An
    // offset equal to the size leaves 0 and fails too.
    if (length == 0 || (Ov_ulonglong)length > mapping->size - offset ||
        (access == OvPlat_MAP_WRITE && mapping->protect != OvPlat_MAP_WRITE)) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    int prot = access == OvPlat_MAP_READ ? PROT_READ : PROT_READ | PROT_WRITE;
    // Writes to a private view stay in this process and never reach the descriptor.
    int flags = access == OvPlat_MAP_COPY ? MAP_PRIVATE : MAP_SHARED;
    void *p = mmap(nullptr, length, prot, flags, mapping->fd, (off_t)offset);
    if (p == MAP_FAILED) {
        *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return (char *)p;
}

bool OvPlat_UnmapView(char *view, size_t length)
{
    return view != nullptr && munmap(view, length) == 0;
}

bool OvPlat_FlushView(char *view, size_t length)
{
    if (length == 0)
        return true;
    // msync wants a page-aligned start.
    uintptr_t start = (uintptr_t)view & ~(uintptr_t)(OvPlat_MMAP_PAGESIZE - 1);
    // The length grows by what the start moved back: a view at 0x11234 with length 0x10 syncs
    // 0x244 bytes from 0x11000.
    return msync((void *)start, length + ((uintptr_t)view - start), MS_SYNC) == 0;
}
