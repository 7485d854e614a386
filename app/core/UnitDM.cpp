// The data module: one connection and the command objects that share it, with their settings.
#include "app/core/UnitDM.h"

TDM* DM = nullptr;

TDM::TDM()
{
    ADOSqlServer.LoginPrompt = false;
    ADOSqlServer.CommandTimeout = 0;

    ADOCommand.Connection = &ADOSqlServer;
    ADOCommand.CommandTimeout = 0;
    ADOCommand.ParamCheck = false;

    ADODataSet.Connection = &ADOSqlServer;
    ADODataSet.CommandTimeout = 0;

    ADOQuery.Connection = &ADOSqlServer;
    ADOQuery.CommandTimeout = 0;
}
