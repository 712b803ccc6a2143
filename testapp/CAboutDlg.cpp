/*
 * Builds the About box from its dialog resource and owner.
 */
#include "CAboutDlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg(QWidget *owner) : QdxDialog(IDD_ABOUTBOX, owner) {}
