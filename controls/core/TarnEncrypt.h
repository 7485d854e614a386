// TarnEncrypt: the stored password's decoding (Blowfish under a fixed key, a 64-symbol text form),
// plus the writer side that jxcpasswd and the tests use to make stored texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/Exception.h"

// The unit's own failures; each carries only its message.
class EKeyError : public platform::Exception
{
public:
    using Exception::Exception;
};
class EInputError : public platform::Exception
{
public:
    using Exception::Exception;
};
// The general conversion error (a symbol outside the text alphabet).
class EConvertError : public platform::Exception
{
public:
    using Exception::Exception;
};

// The text alphabet of the stored form, shared with the installed application: a symbol's
// position is its 6-bit value.
inline constexpr const char* TarnAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Blowfish as published: 16 rounds, 18-word P-array, four 256-word S-boxes, big-endian halves.
class TBlowfish
{
public:
    static constexpr int BlockSize = 8;
    static constexpr size_t MinKeyBytes = 1;
    static constexpr size_t MaxKeyBytes = 56;
    using Block = std::array<uint8_t, BlockSize>;

    TBlowfish(); // the standard initial P-array and S-boxes, no key
    // Loads the initial tables and runs the key schedule; the caller checks the key length.
    void setKey(const std::string& key);
    void encipher(uint8_t* block) const;
    void decipher(uint8_t* block) const;

    std::array<uint32_t, 18> P;
    std::array<std::array<uint32_t, 256>, 4> S;

    // The published initial values (hexadecimal digits of pi).
    static const std::array<uint32_t, 18>& initialP();
    static const std::array<std::array<uint32_t, 256>, 4>& initialS();

private:
    uint32_t f(uint32_t x) const;
    void encipherHalves(uint32_t& left, uint32_t& right) const;
    void decipherHalves(uint32_t& left, uint32_t& right) const;
};

enum : uint8_t { ModeECB = 0, ModeCBC = 1, ModeCFB = 2, ModeOFB = 3 };

// The unit's single process-wide cipher state.
struct TTarnCipherState {
    TBlowfish Cipher;
    bool KeySet = false;
    uint8_t CipherMode = ModeECB;
    bool IVSet = false;
    TBlowfish::Block IVBlock{};
    TBlowfish::Block SavedBlock{};
    TBlowfish::Block WorkBlock{};
    bool RawInput = false;
};
TTarnCipherState& cipherState();

// The fixed key of DecryptPassword: $JXCSJ_PASSWORD_KEY, "318264" when unset or empty.
std::string PasswordKey();

// Stored text -> password (ANSI bytes). Re-keys the state on every call.
std::string DecryptPassword(const std::string& storedText);

void InitKey(const std::string& key);               // EKeyError
void CheckKey();                                    // EKeyError
std::string DecryptString(const std::string& text); // EKeyError, EInputError, EConvertError
void DecryptBlock();                                // on the state's WorkBlock
std::string DecodeBase64(const std::string& text);  // EConvertError
int SymbolValue(char symbol);                       // EConvertError

// --- writer side (not used by the upgrade itself) ---------------------------------------------
// Bytes -> text form: 4 symbols per 3 bytes, a last group of 2 or 3 symbols, no pad symbol.
std::string encodeBase64(const std::string& bytes);
// Password -> stored text: pad with k bytes of value k (1..8) to whole blocks, ECB under key,
// text form. Raises EKeyError for a key outside 1..56 bytes. Leaves the shared state alone.
std::string encryptPassword(const std::string& password, const std::string& key);
