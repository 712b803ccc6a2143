#include "CAboutDlg.h"

CAboutDlg::CAboutDlg() : QdxDialog(100) {}
