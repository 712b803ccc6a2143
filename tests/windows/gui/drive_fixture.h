/* Control numbers of drive_fixture.rc. */
#define IDD_FIXTURE 100
/* Created modeless by the IDC_OPEN button, with the main dialog as its owner. */
#define IDD_CHILD 101
#define IDC_INPUT 1001
#define IDC_ECHO 1002
#define IDC_SWITCH 1003
#define IDC_WORD 1004
#define IDC_ASK 1005
#define IDC_DISABLED 1006
#define IDC_OPEN 1007
#define IDC_STATE 1008
#define IDC_BITS 1010
#define IDC_CHILD_TEXT 1101
