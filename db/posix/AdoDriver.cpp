// The driver's own statement calls on POSIX, found among the loaded objects.
#include "db/AdoDriver.h"

#include <dlfcn.h>
#include <link.h>

namespace db
{

namespace
{

// The file name to look for, and the full name of the loaded object that matched, empty when none
// did.
struct LibrarySearch {
    std::string fileName;
    std::string path;
};

// Compares the part after the last '/' of each loaded object's name with the file name; returning
// 1 stops dl_iterate_phdr at the first match.
int matchLibrary(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<LibrarySearch*>(data);
    const std::string name = info->dlpi_name ? info->dlpi_name : "";
    const size_t slash = name.rfind('/');
    if (name.substr(slash == std::string::npos ? 0 : slash + 1) == search->fileName) {
        search->path = name;
        return 1;
    }
    return 0;
}

} // namespace

OdbcConventions odbcConventions()
{
    return {"FreeTDS", false};
}

void* findDriverCalls(const std::string& driverFile, StmtCalls& calls)
{
    LibrarySearch search{driverFile, {}};
    dl_iterate_phdr(&matchLibrary, &search);
    if (search.path.empty())
        return nullptr;
    // RTLD_NOLOAD only takes a handle on the library already loaded, loading nothing new;
    // releaseDriverLibrary drops that handle again.
    void* library = dlopen(search.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    void* more = dlsym(library, "SQLMoreResults");
    void* fetch = dlsym(library, "SQLFetch");
    void* cols = dlsym(library, "SQLNumResultCols");
    void* diag = dlsym(library, "SQLGetDiagRecW");
    // All four entry points are needed; otherwise `calls` keeps the driver manager's calls.
    if (!more || !fetch || !cols || !diag) {
        dlclose(library);
        return nullptr;
    }
    calls.moreResults = reinterpret_cast<decltype(calls.moreResults)>(more);
    calls.fetch = reinterpret_cast<decltype(calls.fetch)>(fetch);
    calls.numResultCols = reinterpret_cast<decltype(calls.numResultCols)>(cols);
    calls.diag = reinterpret_cast<decltype(calls.diag)>(diag);
    return library;
}

void releaseDriverLibrary(void* library)
{
    dlclose(library);
}

} // namespace db
