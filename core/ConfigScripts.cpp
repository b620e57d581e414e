#include "core/ConfigScripts.h"

namespace {

constexpr const char* kItems10 =
    ":NUMERIC:NORMAL:ITEM1 UTHD,1;ITEM2 CFU,1;ITEM3 CFI,1;ITEM4 P,1,Total;ITEM5 WH,1;"
    "ITEM6 FU,1,Total;ITEM7 U,1;ITEM8 S ;ITEM9 LAMBda ;ITEM10 TIME,1";
constexpr const char* kItems9Urms =
    ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1,Total;ITEM4 WH,1;ITEM5 FU,1,Total;"
    "ITEM6 URMS,1;ITEM7 S ;ITEM8 LAMBda ;ITEM9 TIME,1";
constexpr const char* kItems9U =
    ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1,Total;ITEM4 WH,1;ITEM5 FU,1,Total;"
    "ITEM6 U,1;ITEM7 S ;ITEM8 LAMBda ;ITEM9 TIME,1";

constexpr ScriptStep kQM140[] = {
    {0, "*CLS"},
    {0, "*RST"},
    {1, "CONFIG:CFACTOR "},
    {15, "CONFIG:VOLT:RANG "},
    {5, "CONFIG:CURR:RANG "},
    {9, "CONFIG:CURR:RANG EXT,"},
    {10, "CONFIG:CURR:ESCaling:ELEMent1 "},
    {2, "SAMPLE:RATE "},
    {0, "STATUS:FILTER1 FALL"},
    {0, "STATUS:FILTER7 RISE"},
    {0, "STATUS:FILTER8 RISE"},
    {0, "STATUS:FILTER9 RISE"},
    {13, "MEAS:HARM:ITEM:PRES CLE"},
    {13, "MEAS:HARM:ITEM:V ON"},
    {0, "MEAS:NORM:ITEM:PRES CLE"},
    {0, "MEAS:NORM:ITEM:V ON"},
    {0, "MEAS:NORM:ITEM:VHZ ON"},
    {0, "MEAS:NORM:ITEM:PF ON"},
    {0, "MEAS:NORM:ITEM:VA ON"},
    {0, "MEAS:NORM:ITEM:VPK ON"},
    {0, "MEAS:NORM:ITEM:W ON"},
    {0, "MEAS:NORM:ITEM:WH ON"},
    {0, "MEAS:NORM:ITEM:TIME ON"},
    {0, "MEAS:NORM:ITEM:A ON"},
    {0, "MEAS:NORM:ITEM:APK ON"},
    {0, "CONFIG:SYNC VOLTAGE"},
    {0, "CONFIG:FILT ON"},
    {7, ""},
};

constexpr ScriptStep kQM140Harmonics[] = {
    {0, "HARM:STATE ON"},
    {16, ""},
    {0, "STAT:EESR?"},
    {6, "STAT:EESR?"},
    {11, "MEAS:HARM:VAL?"},
    {6, "STAT:EESR?"},
    {11, "MEAS:HARM:VAL?"},
    {6, "STAT:EESR?"},
    {11, "MEAS:HARM:VAL?"},
    {6, "STAT:EESR?"},
    {11, "MEAS:HARM:VAL?"},
    {6, "STAT:EESR?"},
    {11, "MEAS:HARM:VAL?"},
    {0, "HARM:STATE OFF"},
    {16, ""},
    {7, ""},
};

constexpr ScriptStep kQM640[] = {
    {0, "*CLS"},
    {0, "*RST"},
    {1, ":INPUT:CFACTOR "},
    {15, ":INPUT:VOLTAGE:RANGE:ELEMENT1 "},
    {5, ":INPUT:CURRENT:RANGE:ELEMENT1 "},
    {9, ":INPUT:CURRENT:RANGE:ELEMENT1 EXT,"},
    {10, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
    {2, ":RATE "},
    {0, "STATUS:FILTER1 FALL"},
    {0, "STATUS:FILTER9 RISE"},
    {0, "STATUS:FILTER16 RISE"},
    {0, ":NUMERIC:FORMAT ASCII"},
    {13, ":NUMERIC:NORMAL:NUMBER 10"},
    {13, kItems10},
    {13, ":HARMONICS:ORDER 1,13"},
    {13, ":HARMONICS:THD FUNDAMENTAL"},
    {14, ":NUMERIC:NORMAL:NUMBER 9"},
    {14, kItems9Urms},
    {0, ":INPUT:SYNCHRONIZE:ELEMENT1 U1"},
    {0, ":INPUT:FILTER:FREQUENCY:ELEMENT1 ON"},
    {7, ""},
};

constexpr ScriptStep kQM520[] = {
    {0, "*CLS"},
    {0, "*RST"},
    {1, ":INPUT:CFACTOR "},
    {15, ":INPUT:VOLTAGE:RANGE "},
    {5, ":INPUT:CURRENT:RANGE "},
    {9, ":INPUT:CURRENT:RANGE EXTERNAL, "},
    {10, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
    {2, ":RATE "},
    {0, "STATUS:FILTER1 FALL"},
    {0, "STATUS:FILTER7 RISE"},
    {0, "STATUS:FILTER8 RISE"},
    {0, "STATUS:FILTER9 RISE"},
    {0, ":NUMERIC:FORMAT ASCII"},
    {13, ":NUMERIC:NORMAL:NUMBER 10"},
    {13, kItems10},
    {13, ":HARMONICS:ORDER 1,13"},
    {13, ":HARMONICS:THD FUNDAMENTAL"},
    {14, ":NUMERIC:NORMAL:NUMBER 9"},
    {14, kItems9Urms},
    {0, ":INPUT:SYNCHRONIZE VOLTAGE"},
    {0, ":INPUT:FILTER:FREQUENCY ON"},
    {7, ""},
};

constexpr ScriptStep kQM2900Setup[] = {
    {0, "*CLS"},
    {0, "*RST"},
    {1, ":INPUT:CFACTOR "},
    {4, ":INPUT:CURRENT:TERMINAL:ELEMENT1 DIRect"},
    {8, ":INPUT:CURRENT:TERMINAL:ELEMENT1 SENSor"},
    {15, ":INPUT:VOLTAGE:RANGE:ELEMENT1 "},
    {3, ":INPUT:CURRENT:RANGE:ELEMENT1 "},
    {10, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
    {2, ":RATE "},
    {0, "STATUS:FILTER1 FALL"},
    {0, "STATUS:FILTER9 RISE"},
    {0, "STATUS:FILTER16 RISE"},
    {0, ":NUMERIC:FORMAT ASCII"},
    {0, ":NUMERIC:HARMONICS:NUMBER 1"},
    {0, ":NUMERIC:HARMONICS:ITEM1 UTHD,1,TOTAL"},
    {0, ":HARMONICS:ORDER 1,13"},
    {0, ":HARMONICS:THD FUNDAMENTAL"},
    {0, ":INPUT:SYNCHRONIZE:ELEMENT1 U1"},
    {0, ":INPUT:FILTER:ZCROSS:ELEMENT1 500"},
    {7, ""},
};

constexpr ScriptStep kQM2900Check[] = {
    {16, ""},
    {0, "STAT:EESR?"},
    {6, "STAT:EESR?"},
    {0, ":NUMERIC:NORMAL:VALUE?"},
    {0, ":HARMONICS:STATE ON"},
    {16, ""},
    {0, "STAT:EESR?"},
    {6, "STAT:EESR?"},
    {12, ":NUMERIC:HARMONICS:VALUE?"},
    {6, "STAT:EESR?"},
    {12, ":NUMERIC:HARMONICS:VALUE?"},
    {6, "STAT:EESR?"},
    {12, ":NUMERIC:HARMONICS:VALUE?"},
    {6, "STAT:EESR?"},
    {12, ":NUMERIC:HARMONICS:VALUE?"},
    {6, "STAT:EESR?"},
    {12, ":NUMERIC:HARMONICS:VALUE?"},
    {0, ":HARMONICS:STATE OFF"},
    {0, ":NUMERIC:NORMAL:NUMBER 9"},
    {0, ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1;ITEM4 WH,1;ITEM5 FU ;ITEM6 Urms;ITEM7 S ;"
        "ITEM8 LAMBda;ITEM9 TIME,1"},
    {16, ""},
    {7, ""},
};

constexpr ScriptStep kQM4300[] = {
    {0, "*CLS"},
    {0, "*RST"},
    {1, ":INPUT:CFACTOR "},
    {15, ":INPUT:VOLTAGE:RANGE:ELEMENT1 "},
    {5, ":INPUT:CURRENT:RANGE:ELEMENT1 "},
    {9, ":INPUT:CURRENT:RANGE:ELEMENT1 EXT,"},
    {10, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
    {0, "STATUS:FILTER1 FALL"},
    {0, "STATUS:FILTER9 RISE"},
    {0, "STATUS:FILTER16 RISE"},
    {2, ":RATE "},
    {0, ":NUMERIC:FORMAT ASCII"},
    {13, ":NUMERIC:NORMAL:NUMBER 10"},
    {13, kItems10},
    {13, ":HARMONICS:ORDER 1,13"},
    {13, ":HARMONICS:THD FUNDAMENTAL"},
    {14, ":NUMERIC:NORMAL:NUMBER 9"},
    {14, kItems9Urms},
    {0, ":INPUT:SYNCHRONIZE:ELEMENT1 U1"},
    {0, ":INPUT:FILTER:FREQUENCY:ELEMENT1 100.0E+00"},
    {7, ""},
};

constexpr ScriptStep kQM6700[] = {
    {0, "*CLS"},
    {0, "*RST"},
    {1, ":INPUT:CFACTOR "},
    {15, ":INPUT:VOLTAGE:RANGE:ELEMENT1 "},
    {5, ":INPUT:CURRENT:RANGE:ELEMENT1 "},
    {9, ":INPUT:CURRENT:RANGE:ELEMENT1 EXT,"},
    {10, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
    {0, "STATUS:FILTER1 FALL"},
    {0, "STATUS:FILTER9 RISE"},
    {0, "STATUS:FILTER16 RISE"},
    {2, ":RATE "},
    {0, ":NUMERIC:FORMAT ASCII"},
    {13, ":NUMERIC:NORMAL:NUMBER 10"},
    {13, kItems10},
    {13, ":HARMONICS:ORDER 1,13"},
    {13, ":HARMONICS:THD FUNDAMENTAL"},
    {14, ":NUMERIC:NORMAL:NUMBER 9"},
    {14, kItems9U},
    {0, ":INPUT:SYNCHRONIZE:ELEMENT1 U1"},
    {0, ":INPUT:FILTER:FREQUENCY:ELEMENT1 ON"},
    {7, ""},
};

constexpr ScriptStep kQM8400[] = {
    {0, "*CLS"},
    {0, "*RST"},
    {1, ":INPUT:CFACTOR "},
    {15, ":INPUT:VOLTAGE:RANGE:ELEMENT1 "},
    {5, ":INPUT:CURRENT:RANGE:ELEMENT1 "},
    {9, ":INPUT:CURRENT:RANGE:ELEMENT1 EXT,"},
    {10, ":INPUT:CURRENT:SRATIO:ELEMENT1 "},
    {0, "STATUS:FILTER1 FALL"},
    {0, "STATUS:FILTER9 RISE"},
    {0, "STATUS:FILTER16 RISE"},
    {2, ":UPD:RATE "},
    {0, ":NUMERIC:FORMAT ASCII"},
    {13, ":NUMERIC:NORMAL:NUMBER 10"},
    {13, kItems10},
    {13, ":HARMONICS:ORDER 1,13"},
    {13, ":HARMONICS:THD FUNDAMENTAL"},
    {14, ":NUMERIC:NORMAL:NUMBER 9"},
    {14, kItems9Urms},
    {0, ":INPUT:SYNCHRONIZE:ELEMENT1 U1"},
    {0, ":INPUT:FILTER:FREQUENCY:ELEMENT1 100.0E+00"},
    {7, ""},
};

}  // namespace

const CommandScript ScriptQM140{kQM140};
const CommandScript ScriptQM140Harmonics{kQM140Harmonics};
const CommandScript ScriptQM640{kQM640};
const CommandScript ScriptQM520{kQM520};
const CommandScript ScriptQM520E{kQM520};
const CommandScript ScriptQM2900Setup{kQM2900Setup};
const CommandScript ScriptQM2900Check{kQM2900Check};
const CommandScript ScriptQM4300{kQM4300};
const CommandScript ScriptQM6700{kQM6700};
const CommandScript ScriptQM6700E{kQM6700};
const CommandScript ScriptQM8400{kQM8400};
