// On Windows the driver manager passes SQLMoreResults on after a failed SQLExecDirect, so the
// batch is read on through its own calls; no driver library is looked up.
#include <windows.h>

#include "db/AdoDriver.h"

namespace db
{

// "SQL Server" is the driver every Windows has.
OdbcConventions odbcConventions()
{
    return {"SQL Server", true};
}

void* findDriverCalls(const std::string&, StmtCalls&)
{
    return nullptr;
}

void releaseDriverLibrary(void*) {}

} // namespace db
