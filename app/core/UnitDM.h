// The data module: the system's single gateway to the database.
#pragma once

#include <string>

#include "db/Ado.h"

class TDM
{
public:
    TDM();
    db::TADOConnection ADOSqlServer;
    db::TADOCommand ADOCommand;
    db::TADODataSet ADODataSet;
    db::TADOQuery ADOQuery;
};

// Created at start-up (or by a test) before anything uses the database.
extern TDM* DM;

// Runs a query that answers with one value and reads it: the first field of the first row, ""
// when there is no row or the value is NULL. On DM's connection through doServerWork; on another
// connection (the progress reader's own) directly. An error leaves as the access layer's.
std::string queryValue(const std::string& sql);
std::string queryValue(db::TADOConnection& connection, const std::string& sql);
