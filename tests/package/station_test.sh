#!/usr/bin/env bash
echo "install test: not yet"
