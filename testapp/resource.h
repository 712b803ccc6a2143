// resource.h - the numbers of the program's resources in res/resources.txt:
// dialog templates (IDD_), their controls (IDC_), strings (IDS_), the icon
// (IDI_) and the system menu command of the About box (IDM_).
//
// Every number the program or its tests use to address a resource is named
// here, and only here.  The numbers are those of res/resources.txt; a change
// there is a change here.  Control numbers are unique within one template
// only: the counter test window reuses numbers of the card test window and
// of the launcher under other names.  The dialog layer's own strings
// (IDS_APP_TITLE and the others at 0xF000) are in dialog/dlglayer.h; the
// timer ids of a window are constants of its class.
#ifndef QDX_RESOURCE_H
#define QDX_RESOURCE_H

// Dialog templates.
constexpr int IDD_ABOUTBOX = 100;     // About box "关于 QDX5120Test" (CAboutDlg)
constexpr int IDD_CARD_TEST = 102;    // card test window (CQDX5120_VCDlg)
constexpr int IDD_COUNTER_TEST = 130; // counter test window "计数器测试" (CDlgCounter)
constexpr int IDD_LAUNCHER = 132;     // card launcher, the main window (CInfoDlg)

// Strings and icon.
constexpr int IDS_ABOUTBOX = 101;      // system menu entry of the About box
constexpr int IDS_PROMPT_SERIAL = 103; // a serial number outside the identity rule
constexpr int IDI_APP = 128;           // the application icon

// System menu command of the About box in the card test window.
constexpr int IDM_ABOUTBOX = 0x0010;

// Controls of the card test window (IDD_CARD_TEST).
constexpr int IDC_BASE_ADDR = 1000; // edit "板卡基地址", read-only
constexpr int IDC_CARD_NO = 1001;   // edit "板卡序号", read-only
constexpr int IDC_DI_FIRST = 1003;  // check boxes DI0..DI31: 1003..1034, disabled
constexpr int IDC_DI_LAST = 1034;
constexpr int IDC_DO_FIRST = 1035; // check boxes DO0..DO31: 1035..1066
constexpr int IDC_DO_LAST = 1066;
constexpr int IDC_SET_ALL = 1067;      // combo box "设置全部（16进制）": the output word
constexpr int IDC_SERIAL_NO = 1068;    // edit "板卡序列号"
constexpr int IDC_TIMED_READ = 1069;   // check box "定时读取"
constexpr int IDC_READ_ALL = 1070;     // button "读取全部（16进制)"
constexpr int IDC_TIMED_WALK = 1071;   // check box "定时下一通道输出1"
constexpr int IDC_INPUT_WORD = 1072;   // edit: the input word, read-only
constexpr int IDC_COUNTER_TEST = 1073; // button "计数器测试"
constexpr int IDC_NEXT_CHANNEL = 1074; // button "下一通道输出1"
constexpr int IDC_CLEAR_ERROR = 1075;  // button "清除错误号"
constexpr int IDC_CARD_NAME = 1076;    // edit "板卡名称"
constexpr int IDC_AUTO_COUNT = 1077;   // edit "次数": rounds of the automatic test
constexpr int IDC_AUTO_TEST = 1078;    // check box "自动测试"

// Controls of the counter test window (IDD_COUNTER_TEST); counter i of 16,
// pair k of 8.
constexpr int IDC_COUNT_FIRST = 1075;    // edits 1075 + i: the counts read back, read-only
constexpr int IDC_SOURCE_FIRST = 1091;   // lists 1091 + i: input source "内部" / "外部"
constexpr int IDC_TERMINAL_FIRST = 1107; // edits 1107 + i: terminal values
constexpr int IDC_ENABLE_FIRST = 1123;   // check boxes 1123 + i "CT<i>": count enable
constexpr int IDC_OUTEN_FIRST = 1139;    // check boxes 1139 + i: output enable
constexpr int IDC_CASCADE_FIRST = 1156;  // check boxes 1156 + k "CT<2k>-<2k+1>": cascading
constexpr int IDC_STOP = 1074;           // default button "停止"
constexpr int IDC_START = 1155;          // button "启动"
constexpr int IDC_LATCH = 1164;          // check box "锁存后读取"
constexpr int IDC_FILTER = 1165;         // edit: filter coefficient
constexpr int IDC_ALL_SOURCE = 1166;     // list: the source of all counters
constexpr int IDC_ALL_TERMINAL = 1167;   // edit: the terminal value of all, taken by Enter
constexpr int IDC_ALL_ENABLE = 1168;     // check box "全部": count enable of all
constexpr int IDC_ALL_OUTEN = 1169;      // check box: output enable of all
constexpr int IDC_ALL_CASCADE = 1170;    // check box "全部": cascading of all pairs
constexpr int IDC_PRESET_2S = 1171;      // button "设置2秒脉冲"

// Controls of the card launcher (IDD_LAUNCHER).
constexpr int IDC_LOG_PANE = 1156;  // rich edit: the log pane
constexpr int IDC_CARD_LIST = 1157; // list "板卡序号": card indices
constexpr int IDC_OPEN = 1165;      // button "打开"

#endif
