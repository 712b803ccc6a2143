/*
 * Builds the About box from its template, under the given owner.
 */
#include "CAboutDlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg(QdxDialog *owner) : QdxDialog(IDD_ABOUTBOX, owner) {}
