// The connection dialog's rules without widgets: the registry key, box trimming, the OLE DB
// connection string and the opening of the connection, shared by the dialog and jxcupgrade.
#pragma once

#include <string>

// The registry key of the installed application below HKEY_LOCAL_MACHINE.
inline constexpr const char* DBConnectRegistryKey = "\\SOFTWARE\\vornel\\ravadovar\\MdsParam";
// Leading and trailing characters with codes 0 to 32 removed.
std::string trimBoxText(const std::string& text);
// A box text as a connection-string value: unchanged unless it holds ";", '"' or "'", or begins
// with "=", which would change the string's structure; then quoted by the OLE DB rules.
std::string connectionStringValue(const std::string& text);
// The OLE DB connection string of the dialog, from the trimmed box texts.
std::string buildConnectionString(const std::string& password, const std::string& user,
                                  const std::string& database, const std::string& server);
// Closes DM's connection, opens it again with the connection string of the trimmed box texts
// (through doServerWork) and, once it is open, sets DBName. Raises the access layer's error.
void openDatabaseConnection(const std::string& password, const std::string& user,
                            const std::string& database, const std::string& server);
