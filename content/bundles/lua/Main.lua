-- The sample game. Its start plays a short scripted session through every part of the shell
-- (see Scenario.lua); each step writes one "demo:" line, which `qorvale demo` turns into its
-- report. A game of your own starts from `qorvale new` instead.

local Demo = require "Demo"
local Scenario = require "Scenario"
require "LoginModule"

function Main_OnGameStart()
  Demo.Start(Scenario.Stages())
end

function Main_Update()
  Demo.Update()
end
