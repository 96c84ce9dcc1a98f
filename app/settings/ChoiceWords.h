#pragma once
// The words by which the settings file and the sites file keep the
// encryption and data-connection choices.

#include "settings/EnumWords.h"

#include "core/Site.h"

#include "IdFTPTypes.h"

inline constexpr TEnumWords<TIdDataPortMode, 3> kDataModeWords({{
    {dpmActiveThenPassive, "active-then-passive"},
    {dpmActive, "active"},
    {dpmPassive, "passive"},
}});

inline constexpr TEnumWords<TIdUseTLS, 4> kEncryptionWords({{
    {utNoTLSSupport, "plain"},
    {utUseExplicitTLS, "explicit"},
    {utUseRequireTLS, "require-explicit"},
    {utUseImplicitTLS, "implicit"},
}});

inline constexpr TEnumWords<TSiteProtocol, 4> kProtocolWords({{
    {spFtp, "ftp"},
    {spFtpExplicitTls, "ftpes"},
    {spFtpImplicitTls, "ftps"},
    {spSftp, "sftp"},
}});
