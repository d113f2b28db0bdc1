-- Registry of converters and the analyzers wired behind them.
-- ostrik-registry carries this schema inside it; make a fresh registry file with:
--   ostrik-registry init Data.db

CREATE TABLE converter (
    ID            INTEGER PRIMARY KEY AUTOINCREMENT,
    MacAddress    TEXT,
    DeviceNameReg TEXT,
    DeviceNameAct TEXT,
    IPAddressReg  TEXT,
    IPAddressAct  TEXT,
    DHCPAct       INTEGER,
    MODBUSParReg  TEXT,
    MODBUSParAct  TEXT,
    PortReg       INTEGER,
    PortAct       INTEGER,
    MODBUSDisc    TEXT,
    Status        TEXT
);

-- No delete action: deleting a converter that still has analyzers is refused,
-- so no analyzer row is ever lost with its converter.
CREATE TABLE analyzer (
    ID            INTEGER PRIMARY KEY AUTOINCREMENT,
    ConverterID   INTEGER REFERENCES converter(ID),
    AnalyzerName  TEXT,
    MODBUSNo      INTEGER,
    CTRFReg       TEXT,
    CTRFAct       TEXT,
    Description   TEXT
);
