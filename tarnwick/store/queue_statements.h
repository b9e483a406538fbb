#pragma once
// The statements of the queue database and the texts its operations log, kept to the
// blank. Log texts are UTF-8 here and become Windows-1251 when they are logged.

#include "tarnwick/records/device_class.h"

namespace tarnwick {

// clang-format off
struct ClassStatements {
  const char* next_unique_id;
  const char* advance_generator;  // by :STEP; 0 reads where it stands
  const char* find;  // this device's rows for one address
  const char* find_id;  // the placeholders of `find`
  const char* find_address;
  const char* insert;
  const char* id;  // the device identifier's placeholder in `insert`
  const char* mark_sent;
  const char* resend;  // this agent's unsent rows
  const char* resend_log;  // logged before the resend reads
  const char* insert_error;  // the start of the insert's error text
};

inline constexpr ClassStatements kSkzStatements{
    "SELECT GEN_ID( GENERATOR_SKZ , 1) FROM RDB$DATABASE",
    "SELECT GEN_ID( GENERATOR_SKZ, CAST(:STEP AS INTEGER)) FROM RDB$DATABASE",
    "select UNIQUEID from SKZ where SKZID=:SKZID and ip=:ip",
    ":SKZID",
    ":ip",
    " insert into SKZ (ORG,SKZID,UNIQUEID,NAME,DATAVERSION,DATA,DT,REASON,SENDED,IP,TIP) values (:ORG,:SKZID,:UNIQUEID,:NAME,:DATAVERSION,:DATA,:DT,:REASON,:SENDED,:IP,:TIP)",
    ":SKZID",
    "update  SKZ set SENDED=1 where ORG=:ORG and UNIQUEID=:UNIQUEID",
    " select data,ip,tip from  SKZ  where DATAVERSION=2 and  ORG=:ORG and  SENDED=0 order by UNIQUEID",
    "чтение СКЗ из бд",
    "ошибка   записи SKZ в БД :",
};

inline constexpr ClassStatements kBipStatements{
    "SELECT GEN_ID( GENERATOR_BIP, 1) FROM RDB$DATABASE",
    "SELECT GEN_ID( GENERATOR_BIP, CAST(:STEP AS INTEGER)) FROM RDB$DATABASE",
    "select UNIQUEID from BIP where BIPID=:BIPID and IP=:IP",
    ":BIPID",
    ":IP",
    " insert into BIP(ORG,BIPID,UNIQUEID,NAME,DATAVERSION,DATA,DT,REASON,SENDED,IP,TIP) values (:ORG,:BIPID,:UNIQUEID,:NAME,:DATAVERSION,:DATA,:DT,:REASON,:SENDED,:IP,:TIP)",
    ":BIPID",
    "update  BIP set SENDED=1 where ORG=:ORG and UNIQUEID=:UNIQUEID",
    "select data,ip,tip,reason from  BIP  where  DATAVERSION=2 and    ORG=:ORG and  SENDED=0 order by UNIQUEID",
    "чтение БИП из бд",
    "ошибка записи БИП в БД :",
};

inline constexpr ClassStatements kGrpStatements{
    "SELECT GEN_ID( GENERATOR_GRP, 1) FROM RDB$DATABASE",
    "SELECT GEN_ID( GENERATOR_GRP, CAST(:STEP AS INTEGER)) FROM RDB$DATABASE",
    "select UNIQUEID from GRP where GRPID=:GRPID and IP=:IP",
    ":GRPID",
    ":IP",
    " insert into GRP(ORG,GRPID,UNIQUEID,NAME,DATAVERSION,DATA,DT,REASON,SENDED,IP,TIP) values (:ORG,:GRPID,:UNIQUEID,:NAME,:DATAVERSION,:DATA,:DT,:REASON,:SENDED,:IP,:TIP)",
    ":GRPID",
    "update  GRP set SENDED=1 where ORG=:ORG and UNIQUEID=:UNIQUEID",
    "select data,ip,tip,reason from  GRP where DATAVERSION=2 and  ORG=:ORG and  SENDED=0 order by UNIQUEID",
    "чтение КИТП из бд",
    "ошибка записи GRP a БД :",
};

inline constexpr ClassStatements kTizStatements{
    "SELECT GEN_ID( GENERATOR_TIZ, 1) FROM RDB$DATABASE",
    "SELECT GEN_ID( GENERATOR_TIZ, CAST(:STEP AS INTEGER)) FROM RDB$DATABASE",
    "select UNIQUEID from TIZ where TIZID=:TIZID and IP=:IP",
    ":TIZID",
    ":IP",
    " insert into TIZ(ORG,TIZID,UNIQUEID,NAME,DATAVERSION,DATA,DT,REASON,SENDED,IP,TIP) values (:ORG,:TIZID,:UNIQUEID,:NAME,:DATAVERSION,:DATA,:DT,:REASON,:SENDED,:IP,:TIP)",
    ":TIZID",
    "update TIZ  set SENDED=1 where ORG=:ORG and UNIQUEID=:UNIQUEID",
    "select data,ip,tip,reason from TIZ where   ORG=:ORG and  SENDED=0 order by UNIQUEID",
    "чтение ТИЗ из бд",
    " ошибка записи TIZ в БД : ",
};

// clang-format on

// The statements and texts of a device class.
const ClassStatements& StatementsOf(DeviceClass device_class);

// The GRP daily history.
// clang-format off
inline constexpr const char* kNextHistIdSql = "select UNIQUEID from GRPHIST where ORG=:ORG and GRPID=:GRPID order by UNIQUEID desc";
inline constexpr const char* kReplaceHistSql = "delete from GRPHIST where ORG=:ORG and  GRPID=:GRPID and  PART=:PART and     DT>:DT1 and DT<:DT2";
inline constexpr const char* kInsertHistSql = "insert into   GRPHIST  (ORG,GRPID, SENDED,PARTCOUNT,UNIQUEID,PART,DT,HIST ) values (:ORG,:GRPID, :SENDED,:PARTCOUNT,:UNIQUEID,:PART,:DT,:HIST )";
inline constexpr const char* kUnsentHistSql = "select HIST from  GRPHIST  where SENDED=0   ";
inline constexpr const char* kMarkHistSentSql = "update GRPHIST set SENDED=1 where ORG=:ORG and GRPID=:GRPID and PART=:PART and UNIQUEID=:UNIQUEID ";
// clang-format on

// This agent's unsent rows of the four device classes, counted by server, with the
// oldest one's storing time.
// clang-format off
inline constexpr const char* kUnsentByServerSql =
    "select IP, count(*), min(DT) from ("
    " select IP, DT from SKZ where ORG=:ORG and SENDED=0"
    " union all select IP, DT from BIP where ORG=:ORG and SENDED=0"
    " union all select IP, DT from GRP where ORG=:ORG and SENDED=0"
    " union all select IP, DT from TIZ where ORG=:ORG and SENDED=0"
    ") group by IP order by IP";
// clang-format on

}  // namespace tarnwick
