// The data module: one connection and the command objects that share it, with their settings.
#include "app/core/UnitDM.h"

#include "app/core/ServerProgress.h"
#include "app/core/ServerWork.h"

TDM* DM = nullptr;

TDM::TDM()
{
    ADOSqlServer.LoginPrompt = false;
    ADOSqlServer.CommandTimeout = 0;
    // The session id is what the progress of the backup and the restore is looked up by.
    ADOSqlServer.AfterConnect = [this] { noteServerSession(ADOSqlServer); };

    ADOCommand.Connection = &ADOSqlServer;
    ADOCommand.CommandTimeout = 0;
    ADOCommand.ParamCheck = false;

    ADODataSet.Connection = &ADOSqlServer;
    ADODataSet.CommandTimeout = 0;

    ADOQuery.Connection = &ADOSqlServer;
    ADOQuery.CommandTimeout = 0;
}

std::string queryValue(db::TADOConnection& connection, const std::string& sql)
{
    db::TADODataSet query;
    query.Connection = &connection;
    query.CommandText = sql;
    query.Open();
    return query.firstFieldAsString();
}

std::string queryValue(const std::string& sql)
{
    std::string value;
    doServerWork([&sql, &value] { value = queryValue(DM->ADOSqlServer, sql); });
    return value;
}
