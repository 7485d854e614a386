// The data module: the system's single gateway to the database.
#pragma once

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
