#include "CAboutDlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg() : QdxDialog(IDD_ABOUTBOX) {}
