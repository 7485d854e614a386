// The data module: the system's single gateway to the database.
#pragma once

#include "db/Ado.h"

class TDM
{
public:
    TDM();
    platform::TADOConnection ADOSqlServer;
    platform::TADOCommand ADOCommand;
    platform::TADODataSet ADODataSet;
    platform::TADOQuery ADOQuery;
};

// Created at start-up (or by a test) before anything uses the database.
extern TDM* DM;
