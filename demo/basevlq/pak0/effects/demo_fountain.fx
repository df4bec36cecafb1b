// A fountain of light in the middle of the hall: a jet whose drops leave a mist behind, orange
// sparks that burn a short trail, bounce off what they hit and end in a puff, a ribbon rising out
// of it, a hum, and a flickering glow. It plays until it is stopped. The sparks and the ribbon stay
// within the cube of the declaration's size around the fountain, so its drawn bounds hold them.

effect effects/demo_fountain
{
	emitter "jet"
	{
		duration 2, 2
		rate 20, 30
		sprite
		{
			duration 0.8, 1.2
			gravity 0.5, 0.7
			material "particles/demo_spark"
			trailType "mist"
			start
			{
				velocity { box -4, -4, 40, 4, 4, 60 }
				size { point 3, 3 }
			}
		}
	}
	spawner "drops"
	{
		looping
		count 4, 6
		sprite
		{
			duration 0.5, 0.9
			material "particles/demo_spark"
			start
			{
				position { box -8, -8, 0, 8, 8, 4 }
				size { point 2, 2 }
			}
		}
	}
	trail "mist"
	{
		sprite
		{
			duration 0.4, 0.6
			fadeIn
			blend add
			material "particles/demo_spark"
			start
			{
				size { point 2, 2 }
			}
		}
	}
	emitter "sparks"
	{
		duration 2, 2
		rate 12, 12
		sprite
		{
			duration 0.5, 0.5
			material "particles/demo_spark"
			trailType burn
			trailCount 4, 4
			trailTime 0.2, 0.2
			impact
			{
				bounce 0.4
			}
			timeout
			{
				effect "effects/demo_puff"
			}
			start
			{
				position { box -3, -3, 0, 3, 3, 0 }
				velocity { box -6, -6, 6, 6, 6, 10 }
				size { point 5, 5 }
			}
		}
	}
	emitter "ribbon"
	{
		duration 2, 2
		rate 24, 24
		linked
		{
			duration 0.5, 0.5
			material "particles/demo_spark"
			start
			{
				position { box -1, -1, 0, 1, 1, 0 }
				velocity { point 0, 0, 10 }
				size { point 1.5 }
			}
		}
	}
	sound "hum"
	{
		soundShader demo_ambient
		volume -6, -6
	}
	light "glow"
	{
		duration 2, 2
		light
		{
			duration 2, 2
			material "lights/demo/round"
			start
			{
				size { point 96, 96, 96 }
				tint { point 0.4, 0.3, 0.1 }
			}
			end
			{
				tint { point 1, 0.75, 0.3 }
			}
			motion
			{
				tint { envelope flicker count 4, 4, 4 }
			}
		}
	}
}
