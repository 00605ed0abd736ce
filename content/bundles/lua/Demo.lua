-- Runs the stages of the scripted session one after another. A stage is a table:
--   name     shown in the report
--   start()  begins the stage; it may finish it at once with Demo.Done
--   poll()   optional: called every frame until the stage is done
--   timeout  seconds before the stage counts as failed (default 10)
-- Demo.Done(figures) and Demo.Fail(reason) end the running stage.

local Demo = {}

local stages = {}
local current = 0
local startedAt = 0

local function Now()
  return Time.realtimeSinceStartup
end

local function Stage()
  return stages[current]
end

local function Begin()
  current = current + 1
  local stage = Stage()
  if stage == nil then
    Helper.Log("demo: session over")
    Application.Quit()
    return
  end
  startedAt = Now()
  local ok, message = pcall(stage.start)
  if not ok then
    Demo.Fail(tostring(message))
  end
end

function Demo.Start(list)
  stages = list
  current = 0
  Begin()
end

-- Seconds since the running stage began.
function Demo.Elapsed()
  return Now() - startedAt
end

-- Asks `qorvale demo` for a screen capture named NAME at the end of this frame.
function Demo.Screenshot(name)
  Helper.Log("demo: screenshot " .. name)
end

-- Asks `qorvale demo` to press and release the pointer at X,Y (screen pixels, the origin at
-- the bottom left); the UI sees it in the next frame.
function Demo.PressAt(x, y)
  Helper.Log(string.format("demo: press at %.1f,%.1f", x, y))
end

function Demo.Done(figures)
  local stage = Stage()
  if stage == nil or stage.ended then
    return
  end
  stage.ended = true
  Helper.Log(string.format("demo: %s ok | %s", stage.name, figures))
  Begin()
end

function Demo.Fail(reason)
  local stage = Stage()
  if stage == nil or stage.ended then
    return
  end
  stage.ended = true
  Helper.LogError(string.format("demo: %s failed | %s", stage.name, reason))
  stages = {}
  Application.Quit()
end

function Demo.Update()
  local stage = Stage()
  if stage == nil or stage.ended then
    return
  end
  if stage.poll ~= nil then
    local ok, message = pcall(stage.poll)
    if not ok then
      Demo.Fail(tostring(message))
      return
    end
  end
  if not stage.ended and Demo.Elapsed() > (stage.timeout or 10) then
    Demo.Fail(string.format("nothing happened within %d s", stage.timeout or 10))
  end
end

return Demo
